// A Roku developer installer's answer page, and the verdict drawn from its messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "roku/pagina.h"
#include "roku/resposta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view pagina(reinterpret_cast<const char*>(dados), tamanho);
  (void)qrv::roku::mensagensDaPagina(pagina);
  (void)qrv::roku::julgarResposta(200, pagina);
  return 0;
}
