/*
 * Runs monkey with the leanback category, then with the launcher one only if the first run
 * answered and that answer satisfies semAtividades; a failed run ends it.
 */
#include "android/abrir.h"

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"

namespace qrv::android {

void abrirNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                    const Tempos& tempos) {
  auto leanback = rodarAdb(adb, cmdAbrir(serial, pacote, kCategoriaLeanback), tempos);
  if (leanback && semAtividades(*leanback)) (void)rodarAdb(adb, cmdAbrir(serial, pacote, kCategoriaLauncher), tempos);
}

}  // namespace qrv::android
