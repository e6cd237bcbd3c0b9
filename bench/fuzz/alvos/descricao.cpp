// The UPnP device description that an SSDP answer's LOCATION names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/ssdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  (void)qrv::discovery::lerDescricao(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  return 0;
}
