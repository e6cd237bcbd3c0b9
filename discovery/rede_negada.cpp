#include "discovery/rede_negada.h"

#include <cerrno>

#include "base/texto.h"

namespace qrv::discovery {

bool semRota(std::string_view erro) {
  static const std::string texto = erroDoSistema(EHOSTUNREACH);
  return erro.find(texto) != std::string_view::npos;
}

std::string avisoDaBusca(const contagemDasSondas& contagem, bool mac) {
  // On a network that is merely quiet, the router or another host refuses some probe; a denied
  // app gets no answer at all.
  if (!mac || contagem.SemRota == 0 || contagem.Respondidas > 0) return {};
  return kAvisoRedeLocal;
}

std::string avisoDoErro(std::string_view erro, bool mac) {
  if (!mac || !semRota(erro)) return {};
  return kAvisoRedeLocal;
}

}  // namespace qrv::discovery
