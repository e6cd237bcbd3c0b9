#pragma once

#include <string>

#include "android/tempos.h"

namespace qrv::android {

// Starts the app from its leanback launcher activity, else from its ordinary one. Whatever the
// set answers, nothing is reported: every app is installed by then.
void abrirNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                    const Tempos& tempos = {});

}  // namespace qrv::android
