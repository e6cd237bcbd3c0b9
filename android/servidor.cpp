#include "android/servidor.h"

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

constexpr const char* kNaoIniciou = "não consegui iniciar o servidor do adb: %s";

}  // namespace

Resultado<> iniciarServidorAdb(const std::string& adb, const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdIniciar(), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  if (!servidorIniciou(*resposta)) return falha(formatar(kNaoIniciou, ultimaLinha(*resposta).c_str()));
  return {};
}

}  // namespace qrv::android
