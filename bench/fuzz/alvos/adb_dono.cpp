// The device-owner answer, and the lines quoted from a refused install and a refused shell command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/leitura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resposta(reinterpret_cast<const char*>(dados), tamanho);
  (void)qrv::android::julgarDono(resposta);
  (void)qrv::android::linhaDaRecusa(resposta);
  (void)qrv::android::linhaDaExcecao(resposta);
  return 0;
}
