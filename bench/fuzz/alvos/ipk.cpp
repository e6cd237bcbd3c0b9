// An IPK package's control data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lg/ipk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  (void)qrv::lg::versaoDoIpk(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  return 0;
}
