#include "shell/despacho.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/texto.h"
#include "lg/chave.h"

namespace qrv::shell {

namespace {

constexpr const char* kRokuSoTV = "na Roku só o Quorvanos na TV tem versão: marque ele em O que instalar";
constexpr const char* kSemVersaoLG = ": não tem versão para LG.";
constexpr const char* kNenhumComLG = "os apps escolhidos não têm versão para LG";
constexpr const char* kNaoInstalei = "não instalei: %s";
constexpr const char* kEsperaAVez = "Outra instalação já está em andamento nesta TV; esta começa quando ela terminar...";

// One install per set at a time: two page tabs installing on the same set interleave their steps
// (on a Roku the two ten-key sequences mix and the developer screen never opens). Turns go in
// arrival order; a set's entry lives only while someone holds or waits for its turn.
class VezDaTV {
 public:
  VezDaTV(const std::string& ip, const Relatar& relatar) : ip_(ip) {
    std::unique_lock trava(mu());
    Fila& fila = filas()[ip_];
    senha_ = fila.Proxima++;
    if (fila.Atendida != senha_) relatar(kEsperaAVez);
    mudou().wait(trava, [&] { return filas()[ip_].Atendida == senha_; });
  }
  ~VezDaTV() {
    {
      std::lock_guard trava(mu());
      Fila& fila = filas()[ip_];
      if (++fila.Atendida == fila.Proxima) filas().erase(ip_);
    }
    mudou().notify_all();
  }
  VezDaTV(const VezDaTV&) = delete;
  VezDaTV& operator=(const VezDaTV&) = delete;

 private:
  struct Fila {
    unsigned long Proxima = 0, Atendida = 0;
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& mudou() {
    static std::condition_variable c;
    return c;
  }
  static std::map<std::string, Fila>& filas() {
    static std::map<std::string, Fila> f;
    return f;
  }

  std::string ip_;
  unsigned long senha_ = 0;
};

Resultado<> instalarNaRoku(const pedidoDeInstalacao& pedido, const std::vector<portal::appDaTV>& apps,
                           const Instaladores& instaladores, const Relatar& relatar) {
  for (const auto& app : apps) {
    if (app.Chave == portal::kChaveTV) return instaladores.roku(pedido.IP, pedido.Senha, relatar);
  }
  return falha(kRokuSoTV);
}

// A refusal of the set's key (wrong passphrase, key server off) is the same for every app: said
// once, as the cause, with no further app tried.
bool recusouAChave(const Erro& erro) { return erro.texto == lg::kErroSenha || erro.texto == lg::kErroServidorDeChave; }

// One app's failure does not stop the others; the error at the end names every app that failed.
Resultado<> instalarNaLG(const pedidoDeInstalacao& pedido, const std::vector<portal::appDaTV>& apps,
                         const Instaladores& instaladores, const Relatar& relatar) {
  bool tentou = false;
  std::string falharam;
  for (const auto& app : apps) {
    if (!app.LG || app.Ipk.empty()) {
      relatar(app.Nome + kSemVersaoLG);
      continue;
    }
    tentou = true;
    if (auto feito = instaladores.lg(pedido.IP, pedido.Senha, relatar, app); !feito) {
      if (recusouAChave(feito.error())) return std::unexpected(feito.error());
      relatar(app.Nome + ": " + feito.error().texto);
      falharam += (falharam.empty() ? "" : ", ") + app.Nome;
    } else if (!app.Dica.empty()) {
      relatar(app.Nome + ": " + app.Dica);
    }
  }
  if (!tentou) return falha(kNenhumComLG);
  if (instaladores.lgAoFim) instaladores.lgAoFim(pedido.IP, relatar);
  if (!falharam.empty()) return falha(formatar(kNaoInstalei, falharam.c_str()));
  return {};
}

}  // namespace

Trabalho trabalhoDeInstalacao(const pedidoDeInstalacao& pedido, std::vector<portal::appDaTV> apps,
                              Instaladores instaladores) {
  return [pedido, apps = std::move(apps), instaladores = std::move(instaladores)](const Relatar& relatar) -> Resultado<> {
    // The update's exit would cut this install off; it looks once more for running installs
    // just before its swap, so one that passed this check is still seen there.
    if (instaladores.atualizando && instaladores.atualizando()) return falha(instaladores.recusa);
    VezDaTV vez(pedido.IP, relatar);
    if (pedido.Tipo == "roku") return instalarNaRoku(pedido, apps, instaladores, relatar);
    if (pedido.Tipo == "lg") return instalarNaLG(pedido, apps, instaladores, relatar);
    return instaladores.android(pedido.IP, pedido.Porta, pedido.Codigo, apps, relatar);
  };
}

}  // namespace qrv::shell
