#include "shell/rotas.h"

namespace qrv::shell {

void configurarRotas() {}

Rotas rotasDoPrograma() { return Rotas{}; }

}  // namespace qrv::shell
