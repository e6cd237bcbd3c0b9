#include "discovery/rede_negada.h"

#include <cerrno>

#include "base/texto.h"

namespace qrv::discovery {

bool semRota(std::string_view erro) {
  static const std::string texto = erroDoSistema(EHOSTUNREACH);
  return erro.find(texto) != std::string_view::npos;
}

std::string avisoDaBusca(const contagemDasSondas& contagem, bool mac) {
  // A denied app still reaches the network's DNS server, which at home is the router, so an
  // answer proves nothing. Within a probe's short limit an absent host only times out; a refusal
  // at once for most of the addresses is the system's doing.
  if (!mac || contagem.SemRota == 0 || contagem.SemRota * 2 <= contagem.Feitas) return {};
  return kAvisoRedeLocal;
}

std::string avisoDoErro(std::string_view erro, bool mac) {
  if (!mac || !semRota(erro)) return {};
  return kAvisoRedeLocal;
}

}  // namespace qrv::discovery
