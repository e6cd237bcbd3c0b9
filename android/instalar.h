#pragma once

#include <string>
#include <vector>

#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"
#include "portal/catalogo.h"

// Installing and updating the chosen apps on one Android set.
namespace qrv::android {

// The whole install on one set, as an install task's job: adb, its server, the connection, the
// wait for the user's permission, each app in order, then one app opened. Fails with the first
// fatal step's error, or "não instalei: ..." naming the apps that failed. Runs on the calling
// thread.
Resultado<> instalarAndroid(const std::string& endereco, const std::string& portaDePareamento,
                            const std::string& codigo, const std::vector<portal::appDaTV>& apps,
                            const Relatar& relatar, const Tempos& tempos = {});

}  // namespace qrv::android
