#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "discovery/tv.h"

// The televisions this computer has met, kept in one file of the data folder so that the page can
// show them before any search: what they are, where they were last, an identity that outlives a
// new address, and what the installer knows of them. Never a password or a token.
namespace qrv::discovery {

inline constexpr const char* kArquivoDasLembradas = "tvs.json";
inline constexpr int kVersaoDasLembradas = 1;
// A shop's wall of sets is a few dozen; the bounds keep a damaged or hostile file, and names
// that devices choose, from growing without end.
inline constexpr size_t kTetoDoArquivoDasLembradas = 1024 * 1024;
inline constexpr size_t kLembradasNoMaximo = 256;
inline constexpr size_t kAppsPorTV = 32;
inline constexpr size_t kTetoDeCadaTexto = 256;
// An Android set's identity is its serial behind this prefix, apart from the identities sets
// announce themselves.
inline constexpr std::string_view kPrefixoDaSerie = "android:";
// The identity of the Android set with serial `serie`; empty when the serial is.
inline std::string identidadeDaSerie(const std::string& serie) {
  return serie.empty() ? std::string() : std::string(kPrefixoDaSerie) + serie;
}
// The serial an identity holds; empty for one that is not an Android serial.
inline std::string serieNaIdentidade(const std::string& identidade) {
  return identidade.starts_with(kPrefixoDaSerie) ? identidade.substr(kPrefixoDaSerie.size()) : std::string();
}

// One app as last seen on a set.
struct appNaTV {
  std::string Chave;   // the catalogue's key
  std::string Versao;  // as shown to people
  bool operator==(const appNaTV&) const = default;
};

struct tvLembrada {
  std::string Id;  // this store's own key for the set, never reused
  std::string Tipo, Nome, Marca, Modelo;
  std::string IP;          // last address
  std::string Identidade;  // UPnP UDN, Roku device-id or Android serial; empty when none is known
  int64_t Visto = 0;       // Unix seconds: last found by a search or installed on
  std::vector<appNaTV> Apps;
  // Apps seen on the set before and missing from it at a later look (a reset set, or an LG whose
  // developer mode lapsed), until they are installed again.
  std::vector<appNaTV> Sumidos;
  // The last install: when (0: never), whether it ended "Pronto!", and its last line.
  int64_t InstaladaEm = 0;
  bool Instalou = false;
  std::string Resultado;
  // LG: when developer mode ends, from the time left the set's session service gave (0: unknown).
  int64_t ModoDevAte = 0;
  // Android: the set took this computer's key (an install on it succeeded) and no look since met it
  // asking again; only such a set is looked at with no one at it.
  bool Autorizada = false;
  bool operator==(const tvLembrada&) const = default;
};

// What a search, a typed address or an install knows of one set.
struct tvVista {
  TV tv;
  std::string Identidade;
};

// The store over one file. Every change reads the file, changes it and writes it whole in place
// (atomically), under a lock on a file beside it, so two programs writing at once lose nothing.
// Safe from any thread.
class Lembradas {
 public:
  // What a file that cannot be used becomes: set aside (the program, which says so on the page),
  // or left where it is untouched, every change then failing (a run with no page to say it on,
  // which leaves the file for the program to meet).
  enum class Inutilizavel { PorDeLado, Deixar };
  explicit Lembradas(std::filesystem::path arquivo, Inutilizavel inutilizavel = Inutilizavel::PorDeLado);

  // The sets, most recently seen first. A file that cannot be used (damaged, of another version,
  // too large) is set aside under a new name the first time it is met, and the store starts
  // empty; `aviso` then says so, once.
  std::vector<tvLembrada> todas();

  // The sentence about a file set aside, the first time it is asked after that; empty otherwise.
  std::string aviso();

  // Remembers the sets a search found, matching each by identity, then by address; those it did
  // not find are "not found now" until a search or an install meets them again.
  Resultado<> lembrarBusca(const std::vector<tvVista>& achadas, int64_t agora);

  // Remembers one set (an install starting on it, perhaps on an address typed by hand) and
  // answers its id.
  Resultado<std::string> lembrar(const tvVista& vista, int64_t agora);

  // The end of an install on the set at `ip` of type `tipo`: its result and, when it succeeded,
  // the apps it left there.
  Resultado<> registrarInstalacao(const std::string& ip, const std::string& tipo, bool instalou,
                                  const std::string& resultado, const std::vector<appNaTV>& apps, int64_t agora);

  // What a look at the set at `ip` found on it: the keys of the catalogue's apps there. A remembered
  // app not among them is gone; one among them is no longer.
  Resultado<> registrarPresentes(const std::string& ip, const std::string& tipo, const std::vector<std::string>& chaves);

  // Apps seen on the set at `ip` without an install (a Roku's apps list): they replace those of
  // the same keys.
  Resultado<> registrarApps(const std::string& ip, const std::string& tipo, const std::vector<appNaTV>& apps);

  // What a look at an authorised Android set found with no one at it. `identidade` (its serial)
  // names the entry: one known by it moves to `ip`, taking in an entry there that had no identity
  // (the same set, found by a search at its new address). Each app of `procurados` is then as the
  // set has it: its version from `achados`, or out of the list when absent (not called gone: a
  // set's owner may remove an app). Nothing when no Android set is known by either.
  Resultado<> registrarVistaAndroid(const std::string& ip, const std::string& identidade,
                                    const std::vector<std::string>& procurados, const std::vector<appNaTV>& achados,
                                    int64_t agora);

  // The Android set at `ip` asked for permission at a look: no look again until an install succeeds.
  Resultado<> desautorizar(const std::string& ip);

  // LG: developer mode ends `segundosRestantes` after `agora`.
  Resultado<> registrarModoDev(const std::string& ip, int64_t segundosRestantes, int64_t agora);

  // Forgets one set; false when no set has that id.
  Resultado<bool> esquecer(const std::string& id);

  // Whether the last search of this run missed the set.
  bool naoEncontrada(const std::string& id);

  const std::filesystem::path& arquivo() const { return arquivo_; }

  // Changes of this process waiting while another is written; for tests and benches.
  size_t mudancasEsperando();

 private:
  using Mudanca = std::function<void(std::vector<tvLembrada>&)>;
  // One caller's change, waiting for a writer; `desfecho` is valid once `feito`.
  struct Pedido {
    const Mudanca* mudanca;
    bool feito = false;
    Resultado<> desfecho{};
  };
  Resultado<std::vector<tvLembrada>> ler();
  Resultado<> mudar(const Mudanca& mudanca);
  // Applies the changes in order and writes the file once. Called with `mu_` held.
  Resultado<> gravarLote(const std::vector<Pedido*>& lote);

  std::filesystem::path arquivo_;
  Inutilizavel inutilizavel_;
  std::mutex filaMu_;          // guards fila_ and the Pedidos in it
  std::vector<Pedido*> fila_;  // changes waiting for a writer, in the order they came
  std::mutex mu_;  // guards the members below, and keeps this process's writers in turn
  std::set<std::string> ausentes_;
  std::string aviso_;
};

// The store in the program's data folder.
Lembradas& tvsLembradas();

// {"tvs":[{...}],"aviso":"..."}: every remembered set as the page shows it, with its times as
// ISO 8601 UTC texts and, for an LG, the seconds of developer mode left at `agora`.
std::string lembradasEmJSON(Lembradas& lembradas, int64_t agora);

// Seconds since the Unix epoch, now.
int64_t agoraEmSegundos();

}  // namespace qrv::discovery
