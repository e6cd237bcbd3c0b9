// One SSDP answer datagram, as any sender on the LAN may send it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/ssdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  auto cabecalhos = qrv::discovery::lerCabecalhosSSDP(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  if (cabecalhos.Endereco) (void)cabecalhos.Endereco->size();
  return 0;
}
