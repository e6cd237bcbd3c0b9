#pragma once

#include <string>

#include "android/relatar.h"
#include "android/tempos.h"
#include "portal/catalogo.h"

namespace qrv::android {

// Settings made after an app was installed or found current: the main app may draw over other
// apps; the kids' app may also read usage statistics and is made the set's device owner. Other
// apps get nothing. Every outcome, refusals included, is a progress line: nothing here fails the
// app's install.
void depoisDeInstalar(const std::string& adb, const std::string& serial, const Relatar& relatar,
                      const portal::appDaTV& app, const Tempos& tempos = {});

}  // namespace qrv::android
