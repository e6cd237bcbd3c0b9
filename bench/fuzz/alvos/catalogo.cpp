// The portal's app catalogue document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "portal/catalogo.h"
#include "portal/lerjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  qrv::portal::catalogoDeApps catalogo;
  (void)qrv::portal::decodificarJSON(std::string_view(reinterpret_cast<const char*>(dados), tamanho), catalogo);
  for (const auto& app : catalogo.Apps) (void)qrv::portal::textoUsavel(app.Nome);
  return 0;
}
