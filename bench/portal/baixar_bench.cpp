// One download through baixar, timed, with this process's peak resident memory.
//   bench-baixar ENDERECO DESTINO
// Prints: "baixar <seconds> <bytes> <peak KiB> <KiB before>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "portal/baixar.h"

namespace {

long picoKiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: bench-baixar ENDERECO DESTINO\n");
    return 2;
  }
  long antes = picoKiB();
  auto inicio = std::chrono::steady_clock::now();
  auto r = qrv::portal::baixar(argv[1], argv[2], "PK");
  std::chrono::duration<double> passou = std::chrono::steady_clock::now() - inicio;
  if (!r) {
    std::fprintf(stderr, "bench-baixar: %s\n", r.error().texto.c_str());
    return 1;
  }
  std::printf("baixar %.4f %ju %ld %ld\n", passou.count(),
              static_cast<uintmax_t>(std::filesystem::file_size(argv[2])), picoKiB(), antes);
  return 0;
}
