// The portal's published-version document of one app.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "portal/lerjson.h"
#include "portal/versoes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  qrv::portal::versaoDoApp versao;
  (void)qrv::portal::decodificarJSON(std::string_view(reinterpret_cast<const char*>(dados), tamanho), versao);
  return 0;
}
