// Schedules the renewal from a process of its own, for the test of several processes scheduling
// at once: agendar-lg N schedules N times. Exits 0 when every scheduling succeeded.
#include <cstdio>
#include <string>

#include "lg/agendar.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int falhas = 0;
  for (int i = 0; i < std::stoi(argv[1]); ++i) {
    if (auto r = qrv::lg::agendarRenovacao(); !r) {
      std::fprintf(stderr, "%s\n", r.error().texto.c_str());
      ++falhas;
    }
  }
  return falhas == 0 ? 0 : 1;
}
