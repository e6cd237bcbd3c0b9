// Several starts of adb's server at once in one process, for the test of many clients at once:
// runs iniciarServidorAdb on three threads with the adb given, prints one line per start
// ("iniciou" or "falhou: " and the error) and exits 0.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "android/servidor.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string adb = argv[1];
  std::mutex saida;
  std::vector<std::thread> clientes;
  for (int i = 0; i < 3; ++i) {
    clientes.emplace_back([&] {
      auto iniciado = qrv::android::iniciarServidorAdb(adb);
      std::lock_guard vez(saida);
      if (iniciado) std::printf("iniciou\n");
      else std::printf("falhou: %s\n", iniciado.error().texto.c_str());
    });
  }
  for (auto& c : clientes) c.join();
  return 0;
}
