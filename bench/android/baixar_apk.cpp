// The APK download of an Android install, in process, as the install makes it: rounds of
// baixarCompartilhado from the address to a data folder, each timed from the call until the file
// is ready, and the release of the file (its removal, which the install's thread also pays) timed
// apart. Prints one line per round: "baixar <call s> <release s> <bytes>". Never judges.
//   bench_baixar_apk ENDERECO PASTA RODADAS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "portal/baixar_compartilhado.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: bench_baixar_apk ENDERECO PASTA RODADAS\n");
    return 2;
  }
  using Relogio = std::chrono::steady_clock;
  int rodadas = std::atoi(argv[3]);
  for (int i = 0; i < rodadas; ++i) {
    auto inicio = Relogio::now();
    auto pacote = qrv::portal::baixarCompartilhado(argv[1], std::to_string(i), argv[2], "tv.apk",
                                                   qrv::portal::kAssinaturaZip);
    std::chrono::duration<double> baixou = Relogio::now() - inicio;
    if (!pacote) {
      std::fprintf(stderr, "bench_baixar_apk: %s\n", pacote.error().texto.c_str());
      return 1;
    }
    auto bytes = std::filesystem::file_size(**pacote);
    inicio = Relogio::now();
    pacote->reset();
    std::chrono::duration<double> soltou = Relogio::now() - inicio;
    std::printf("baixar %.4f %.4f %ju\n", baixou.count(), soltou.count(), static_cast<uintmax_t>(bytes));
    std::fflush(stdout);
  }
  return 0;
}
