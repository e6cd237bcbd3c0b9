// Opens a key file with a passphrase in a process of its own: abrir-chave ARQUIVO SENHA. Prints
// "aberta" and exits 0, or prints the error's text and exits 1.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lg/chave.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream f(argv[1], std::ios::binary);
  std::stringstream corpo;
  corpo << f.rdbuf();
  auto chave = qrv::lg::abrirChave(corpo.str(), argv[2]);
  std::printf("%s\n", chave ? "aberta" : chave.error().texto.c_str());
  return chave ? 0 : 1;
}
