#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/plataforma.h"
#include "discovery/classificar.h"
#include "discovery/rede_negada.h"
#include "discovery/ssdp.h"
#include "discovery/tv.h"

// The discovery sweep: TCP probes of a few telling ports on every local address, beside the SSDP
// search, joined by address and classified.
namespace qrv::discovery {

// Probed on every address, in this order: adb (5555), LG developer SSH (9922), LG second screen
// (3000, 3001), Cast (8008, 8009), Samsung remote (8001, 8002), Roku remote control (8060).
constexpr std::array<int, 9> portasDaBusca{5555, 9922, 3000, 3001, 8008, 8009, 8001, 8002, 8060};
constexpr std::chrono::milliseconds kLimiteDaSonda{700};
constexpr size_t kSondasEmVoo = 200;
// Device-info requests in flight at most: as many as the SSDP search has senders, so that every
// Roku it can report is read at once.
constexpr size_t kFichasEmVoo = kRemetentesNoMaximo;

struct limitesDaBusca {
  std::chrono::milliseconds Sonda = kLimiteDaSonda;  // each TCP connect
  size_t EmVoo = kSondasEmVoo;                       // connects in flight at most
  limitesSSDP SSDP;
  std::chrono::milliseconds Ficha = kLimiteDaFicha;  // each Roku device-info request
  size_t Fichas = kFichasEmVoo;                      // device-info requests in flight at most
  bool Mac = plataforma::noMac();                    // whether to recognise macOS's local-network denial
};

// A search's televisions, the warning to show beside them (empty when there is none), and the
// identity each set gave, by address (a Roku's device-id, else the UPnP UDN; absent when none).
struct resultadoDaBusca {
  std::vector<TV> TVs;
  std::string Aviso;
  std::map<std::string, std::string> Identidades;
};

// Connects to every port of portasDaBusca on every address, in list order, at most `emVoo` at a
// time, and closes each connection at once without traffic. `aoAbrir` is called, from the
// probing threads, for each port that accepted. Returns when every probe has ended, with how they
// ended. `aoSondarTudo`, when given, is called from the probing threads with each address whose
// ports have all been probed (its open ones reported before).
contagemDasSondas sondarPortas(const std::vector<std::string>& enderecos,
                               const std::function<void(const std::string& ip, int porta)>& aoAbrir,
                               std::chrono::milliseconds limite = kLimiteDaSonda, size_t emVoo = kSondasEmVoo,
                               const std::function<void(const std::string& ip)>& aoSondarTudo = {});

// The televisions on the addresses of redesLocais() and among the SSDP answers, sorted by the
// text of their address. Never fails; blocks for the slower of the two searches plus the Roku
// device-info requests, made side by side (the slowest of them when there are no more Roku
// candidates than `Fichas`).
std::vector<TV> procurarTVs(const limitesDaBusca& limites = {});

// Called with each television as soon as it is known, and again whenever what is known of it
// changes (an SSDP description, then the ports, or the other way round), from the search's
// threads, one call at a time per address; at most once per address and change. The final list
// may still differ from the last call: it is what procurarTVs answers.
using AoAcharTV = std::function<void(const TV& tv)>;

// procurarTVs with the warning for a local network the system denies; with `aoAchar`, each
// television is also reported while the search runs.
resultadoDaBusca buscarTVs(const limitesDaBusca& limites = {}, const AoAcharTV& aoAchar = {});

// {"tvs":[{"ip":..,"nome":..,"marca":..,"modelo":..,"tipo":..,"pronta":..,"portas":[..]|null}]},
// or {"tvs":null} for an empty list, with "aviso" after it when `aviso` is not empty. Invalid
// UTF-8 from devices is replaced, never thrown.
std::string tvsEmJSON(const std::vector<TV>& tvs, const std::string& aviso = {});

// {"tv":{...}}: one television as tvsEmJSON writes each, for a progressive search's lines.
std::string tvEmJSON(const TV& tv);

}  // namespace qrv::discovery
