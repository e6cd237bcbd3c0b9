// A Roku's WWW-Authenticate Digest challenge, and the answer built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "roku/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view desafio(reinterpret_cast<const char*>(dados), tamanho);
  (void)qrv::roku::lerDesafio(desafio);
  (void)qrv::roku::digestRoku(desafio, "POST", "/plugin_install", "1234", "0a4f113b");
  return 0;
}
