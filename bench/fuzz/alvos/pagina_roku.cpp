// A Roku developer installer's answer page, and the verdict drawn from its messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "roku/envio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  auto mensagens = qrv::roku::mensagensDaPagina(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  (void)qrv::roku::julgarResposta(200, mensagens);
  return 0;
}
