// The versions adb reports: a package's in dumpsys, and adb's own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/leitura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resposta(reinterpret_cast<const char*>(dados), tamanho);
  (void)qrv::android::versaoNoDumpsys(resposta);
  (void)qrv::android::versaoDoAdb(resposta);
  return 0;
}
