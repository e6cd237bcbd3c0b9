// Measures the Android port scan (portasAbertas over 30000-49999) on one loopback address: wall
// time, CPU time and peak memory, and with --piso the floor that rounds of 400 probes of 400 ms
// set when no probe is answered. Prints; never judges.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "android/conectar.h"

namespace {

double segundosDeCPU() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(uso.ru_utime) + s(uso.ru_stime);
}

double picoMiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qrv::android;
  if (argc < 2) {
    std::fprintf(stderr, "uso: %s ENDERECO [--piso]\n", argv[0]);
    return 2;
  }
  std::string endereco = argv[1];
  // Raise the soft descriptor limit as the program does at start.
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) == 0) {
    limite.rlim_cur = limite.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limite);
  }

  double cpu0 = segundosDeCPU();
  auto t0 = std::chrono::steady_clock::now();
  auto abertas = portasAbertas(endereco, kPrimeiraPortaDaBusca, kUltimaPortaDaBusca);
  double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = segundosDeCPU() - cpu0;

  int portas = kUltimaPortaDaBusca - kPrimeiraPortaDaBusca + 1;
  std::printf("portasAbertas %s: %d portas, %d sondas em voo, %lld ms por sonda\n", endereco.c_str(), portas,
              kTrabalhadoresDaBusca, static_cast<long long>(kLimiteDaSonda.count()));
  std::printf("  portas abertas: %zu\n", abertas.size());
  std::printf("  tempo de parede: %.3f s\n  tempo de CPU: %.3f s\n  pico de memória: %.1f MiB\n", parede, cpu,
              picoMiB());
  if (argc > 2 && std::strcmp(argv[2], "--piso") == 0) {
    double rodadas = std::ceil(static_cast<double>(portas) / kTrabalhadoresDaBusca);
    double piso = rodadas * static_cast<double>(kLimiteDaSonda.count()) / 1000.0;
    std::printf("  piso: %.0f rodadas x %.1f s = %.2f s; acima do piso: %+.1f%%\n", rodadas,
                static_cast<double>(kLimiteDaSonda.count()) / 1000.0, piso, (parede / piso - 1.0) * 100.0);
  }
  return 0;
}
