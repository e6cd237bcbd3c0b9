#pragma once

#include <string>

#include "android/leitura.h"
#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"
#include "portal/baixar_compartilhado.h"
#include "portal/catalogo.h"

// One app on a connected Android set.
namespace qrv::android {

// The app's package, asked for ahead of need (portal::encomendar): sets installing the same version
// at once share one download, and the file stays until the last of them has installed it. Empty
// for an entry whose key or package cannot be used.
portal::Encomenda encomendarPacote(const portal::appDaTV& app);

// Compared with the catalogue, installed from `pacote` when needed (it is dropped, and so given
// up, when the set already has the newest version), then configured (depoisDeInstalar). Fails with
// the sentence for this app's step that went wrong.
Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app, portal::Encomenda pacote, const Tempos& tempos = {});

// What adb says is on the set: version code 0 and an empty name when the package is absent or
// shows no version code. Errors: a command that ran out of time.
Resultado<versaoDoPacote> versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                                          const Tempos& tempos = {});

}  // namespace qrv::android
