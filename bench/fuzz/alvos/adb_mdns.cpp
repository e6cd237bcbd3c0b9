// adb's mDNS service listing; the first line is the address asked about, the rest the listing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/leitura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  size_t fim = texto.find('\n');
  std::string_view endereco = texto.substr(0, fim);
  std::string_view listagem = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
  (void)qrv::android::portasDoMdns(listagem, endereco);
  return 0;
}
