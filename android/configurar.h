#pragma once

#include <string>

#include "android/relatar.h"
#include "base/erro.h"
#include "portal/catalogo.h"

namespace qrv::android {

// Settings made after an app was installed or found current: the main app may draw over other
// apps; the kids' app may also read usage statistics and is made the set's device owner. Other
// apps get nothing. Every outcome is a progress line; it always succeeds.
Resultado<> depoisDeInstalar(const std::string& adb, const std::string& serial, const Relatar& relatar,
                             const portal::appDaTV& app);

}  // namespace qrv::android
