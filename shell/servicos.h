#pragma once

#include "shell/api.h"

namespace qrv::shell {

// The work of the real program behind the routes, supplied by its subsystems.
Servicos servicosDoPrograma();

// The renewal mode's run: every stored LG renewed, and each time left the session service gave
// kept with the remembered set, for the page to show when it next opens.
void renovarELembrar();

}  // namespace qrv::shell
