// Measures the discovery sweep over the addresses of redesLocais() (set QRV_REDE): wall time,
// CPU time and peak memory. "sondas" (the default) times the port probes alone; "busca" the
// whole procurarTVs, SSDP search and classification included. Prints; never judges.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "discovery/procurar.h"
#include "discovery/redes.h"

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
  using namespace qrv::discovery;
  bool busca = argc > 1 && std::strcmp(argv[1], "busca") == 0;
  // Raise the soft descriptor limit as the program does at start.
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) == 0) {
    limite.rlim_cur = limite.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limite);
  }

  auto enderecos = redesLocais();
  size_t sondas = enderecos.size() * portasDaBusca.size();
  std::atomic<size_t> abertas{0};
  double cpu0 = segundosDeCPU();
  auto t0 = std::chrono::steady_clock::now();
  size_t tvs = 0;
  if (busca) {
    tvs = procurarTVs().size();
  } else {
    sondarPortas(enderecos, [&](const std::string&, int) { ++abertas; });
  }
  double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = segundosDeCPU() - cpu0;

  std::printf("%s: %zu endereços, %zu sondas, %zu em voo, %lld ms por conexão\n", busca ? "procurarTVs" : "sondas",
              enderecos.size(), sondas, kSondasEmVoo, static_cast<long long>(kLimiteDaSonda.count()));
  if (busca) std::printf("  televisões: %zu\n", tvs);
  else std::printf("  portas abertas: %zu\n", abertas.load());
  std::printf("  tempo de parede: %.3f s\n  tempo de CPU: %.3f s\n  pico de memória: %.1f MiB\n", parede, cpu, picoMiB());
  if (argc > 2 && std::strcmp(argv[2], "--piso") == 0) {
    // Every probe waits its whole limit: rounds of 200 side by side, the last one partly full.
    double rodadas = std::ceil(static_cast<double>(sondas) / static_cast<double>(kSondasEmVoo));
    double piso = rodadas * static_cast<double>(kLimiteDaSonda.count()) / 1000.0;
    double media = static_cast<double>(sondas) * static_cast<double>(kLimiteDaSonda.count()) / 1000.0 /
                   static_cast<double>(kSondasEmVoo);
    std::printf("  piso: %.0f rodadas x %.1f s = %.2f s (média sem rodadas: %.2f s); acima do piso: %+.1f%%\n", rodadas,
                static_cast<double>(kLimiteDaSonda.count()) / 1000.0, piso, media, (parede / piso - 1.0) * 100.0);
  }
  return 0;
}
