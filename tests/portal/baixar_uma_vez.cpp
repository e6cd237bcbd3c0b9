// Runs one download through baixar, so that tests can run downloads in separate processes.
//   baixar-uma-vez ENDERECO DESTINO ASSINATURA
#include <iostream>

#include "portal/baixar.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "uso: baixar-uma-vez ENDERECO DESTINO ASSINATURA\n";
    return 2;
  }
  auto r = qrv::portal::baixar(argv[1], argv[2], argv[3]);
  if (!r) {
    std::cout << r.error().texto << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}
