#include "shell/pagina.h"

namespace qrv::shell {

std::string paginaServida(std::string_view versao) {
  constexpr std::string_view kMarca = "__VERSAO__";
  std::string texto(paginaEmbutida());
  for (size_t p = texto.find(kMarca); p != std::string::npos; p = texto.find(kMarca, p + versao.size())) {
    texto.replace(p, kMarca.size(), versao);
  }
  return texto;
}

}  // namespace qrv::shell
