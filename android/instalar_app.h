#pragma once

#include <string>

#include "android/leitura.h"
#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"
#include "portal/catalogo.h"

// One app on a connected Android set.
namespace qrv::android {

// Compared with the catalogue, downloaded and installed when needed, then configured
// (depoisDeInstalar). Fails with the sentence for this app's step that went wrong.
Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app, const Tempos& tempos = {});

// What adb says is on the set: version code 0 and an empty name when the package is absent or
// shows no version code. Errors: a command that ran out of time.
Resultado<versaoDoPacote> versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                                          const Tempos& tempos = {});

}  // namespace qrv::android
