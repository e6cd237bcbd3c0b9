#pragma once

#include "shell/api.h"

namespace qrv::shell {

// The work of the real program behind the routes, supplied by its subsystems.
Servicos servicosDoPrograma();

}  // namespace qrv::shell
