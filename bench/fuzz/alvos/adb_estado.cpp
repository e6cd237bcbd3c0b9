// adb's short answers: get-state, connect, pair, pm path, install, monkey.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/leitura.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resposta(reinterpret_cast<const char*>(dados), tamanho);
  (void)qrv::android::estadoDaTV(resposta);
  (void)qrv::android::conectou(resposta);
  (void)qrv::android::pareou(resposta);
  (void)qrv::android::pacotePresente(resposta);
  (void)qrv::android::instalou(resposta);
  (void)qrv::android::semAtividades(resposta);
  return 0;
}
