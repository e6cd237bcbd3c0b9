// fake-tvs: starts a set of fake devices on loopback addresses and keeps them until SIGINT or
// SIGTERM. Meant to run inside scripts/isolado, for the page tests and the end-to-end tests.
//
//   fake-tvs roku@127.0.0.20,pronta lg@127.0.0.21 android@127.0.0.22,pronta roteador@127.0.0.23
//
// Each argument is TIPO@ENDERECO[,opcao...] (see lerPerfil in aparelho.h). When every device is
// up it prints one line "fake-tvs pronto" on standard output.
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "tests/fakes/aparelho.h"
#include "tests/fakes/parada.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "uso: fake-tvs TIPO@ENDERECO[,pronta][,sem-ssdp][,sem-portas][,nome=TEXTO][,ficha=STATUS][,portas=P+P]\n"
                 "       [,teclas=STATUS][,dev=VERSAO][,senha=TEXTO][,forma=fonte|shell|json]...\n"
                 "tipos: roku lg android firetv samsung whale roteador impressora portas\n");
    return 2;
  }
  qrv::fakes::Parada parada;

  std::vector<std::unique_ptr<qrv::fakes::aparelhoFalso>> aparelhos;
  try {
    for (int i = 1; i < argc; ++i) {
      auto perfil = qrv::fakes::lerPerfil(argv[i]);
      if (!perfil) {
        std::fprintf(stderr, "fake-tvs: perfil inválido: %s\n", argv[i]);
        return 2;
      }
      aparelhos.push_back(qrv::fakes::criarAparelho(*perfil));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-tvs: %s\n", e.what());
    return 1;
  }
  std::printf("fake-tvs pronto\n");
  std::fflush(stdout);
  parada.esperar();
  return 0;
}
