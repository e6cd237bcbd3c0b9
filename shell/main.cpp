// The installer's entry point: the interactive run behind a secret local address.
#include "base/plataforma.h"
#include "shell/inicio.h"

int main(int argc, char** argv) {
  qrv::plataforma::prepararProcesso();
  return qrv::shell::iniciar(argc, argv);
}
