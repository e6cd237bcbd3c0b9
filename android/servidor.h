#pragma once

#include <string>

#include "android/tempos.h"
#include "base/erro.h"

namespace qrv::android {

// `adb start-server` on our own port, one start at a time in this process and across processes,
// tried a second time when the first does not start a server. A server that does not start, or an
// adb that stays silent past the limit (a wedged server holding the port), ends the install here
// with its own message instead of a connection failure much later. Safe from any thread.
Resultado<> iniciarServidorAdb(const std::string& adb, const Tempos& tempos = {});

}  // namespace qrv::android
