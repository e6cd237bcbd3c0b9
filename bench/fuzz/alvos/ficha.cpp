// A Roku's device-information document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/classificar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  (void)qrv::discovery::lerFicha(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  return 0;
}
