// Stores tokens from a process of its own, for the test of several processes storing at once:
// guardar-token PREFIX N stores PREFIX.1 ... PREFIX.N.
#include <string>

#include "lg/renovar.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int n = std::stoi(argv[2]);
  for (int i = 1; i <= n; ++i)
    if (!qrv::lg::guardarTokenDaLG(std::string(argv[1]) + "." + std::to_string(i), "token-de-teste-" + std::to_string(i)))
      return 1;
  return 0;
}
