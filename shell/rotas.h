#pragma once

#include "shell/api.h"

namespace qrv::shell {

// Reads the settings taken once at start (QRV_APK).
void configurarRotas();

// The routes of the real program, wired to the subsystems that answer them.
Rotas rotasDoPrograma();

}  // namespace qrv::shell
