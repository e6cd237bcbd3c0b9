#pragma once

#include <string>

#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"

namespace qrv::android {

// Waits until `get-state` answers "device", showing the prompt line once when the set asks the
// user to allow debugging, and connecting again while it is offline or not found. When the time
// runs out on a set still asking, its transport is dropped and made anew, so that the set shows
// its dialog again (one the user dismissed is never shown again on the same transport) and the
// next install finds the permission given.
Resultado<> esperarPermissao(const std::string& adb, const std::string& serial, const Relatar& relatar,
                             const Tempos& tempos = {});

}  // namespace qrv::android
