#pragma once

#include <string>

#include "android/comandos.h"
#include "android/tempos.h"
#include "base/erro.h"

// Running the adb tool. Connecting, installing and configuring need only this, not provisioning.
namespace qrv::android {

// Runs adb once, with the command's standard input (else none), and answers its standard output and error together,
// trimmed; callers judge that text (adb exits 0 on many failures). A tool that failed without a
// word answers the failure's description. The run is killed when the command's limit of `tempos`
// passes; that, and a tool that cannot be started at all, are the errors, the first worded as
// "o adb ficou 30 segundos sem responder ao <passo>". Safe from any thread.
Resultado<std::string> rodarAdb(const std::string& adb, const Comando& comando, const Tempos& tempos = {});

}  // namespace qrv::android
