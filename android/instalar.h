#pragma once

#include <string>
#include <vector>

#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"
#include "portal/catalogo.h"

// Installing and updating the chosen apps on one Android set.
namespace qrv::android {

// What adb says is on the set: version code 0 and an empty name when the package is absent or
// shows no version code.
struct versaoNaTV {
  long long Codigo = 0;
  std::string Nome;
};

// The whole install on one set, as an install task's job: adb, connection, the wait for the
// user's permission, each app in order, then one app opened. Fails with the first fatal step's
// error, or "não instalei: ..." naming the apps that failed. Runs on the calling thread.
Resultado<> instalarAndroid(const std::string& endereco, const std::string& portaDePareamento,
                            const std::string& codigo, const std::vector<portal::appDaTV>& apps,
                            const Relatar& relatar, const Tempos& tempos = {});

// One app on a connected set: compared, downloaded and installed when needed, then configured.
Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app);

versaoNaTV versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote);

// Starts the app from its leanback launcher activity, else from its ordinary one.
void abrirNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote);

}  // namespace qrv::android
