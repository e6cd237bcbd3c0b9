// Connects to an LG set from a process of its own, for the test of several processes recording
// host keys at once: conectar-lg IP SENHA. Exits 0 once connected.
#include <cstdio>

#include "lg/chave.h"
#include "lg/ssh.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto chave = qrv::lg::chaveDaLG(argv[1], argv[2]);
  if (!chave) return std::fprintf(stderr, "%s\n", chave.error().texto.c_str()), 1;
  auto conexao = qrv::lg::conectarLG(argv[1], *chave);
  if (!conexao) return std::fprintf(stderr, "%s\n", conexao.error().texto.c_str()), 1;
  return 0;
}
