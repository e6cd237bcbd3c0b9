// The stored tokens file, which any local program could have rewritten.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lg/renovar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  (void)qrv::lg::lerTokensDoTexto(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  return 0;
}
