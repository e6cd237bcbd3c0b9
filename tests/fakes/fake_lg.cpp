// fake-lg: one fake LG set in developer mode as a process, for the page tests and experimentar.
// Its key server answers on 9991 and OpenSSH's sshd on 9922 of the given address; the install
// service installs the main app. Prints "fake-lg pronto" once serving, then serves until SIGTERM
// or SIGINT. SIGUSR1 takes every developer app off the set, as a reset or a lapsed developer mode
// does, and then prints "fake-lg zerada". Needs root, like the set's SSH service.
//
//   fake-lg 127.0.0.N [senha=LETRAS] [antiga] [chave=openssh|pem-rsa|pem-ec|pem-dsa]
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "tests/fakes/parada.h"
#include "tests/fakes/tv_lg.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: fake-lg 127.0.0.N [senha=LETRAS] [antiga] [chave=FORMA]\n";
    return 2;
  }
  qrv::fakes::opcoesDaTVLG opcoes;
  for (int i = 2; i < argc; ++i) {
    std::string opcao = argv[i];
    if (opcao.starts_with("senha=") && opcao.size() > 6) {
      opcoes.Senha = opcao.substr(6);
    } else if (opcao.starts_with("chave=")) {
      opcoes.Chave = opcao.substr(6);
    } else if (opcao == "antiga") {
      opcoes.Antiga = true;
    } else {
      std::cerr << "fake-lg: opção desconhecida: " << opcao << "\n";
      return 2;
    }
  }
  // Blocked before any thread starts, like Parada's signals, so that only the loop below gets it.
  sigset_t zerar;
  sigemptyset(&zerar);
  sigaddset(&zerar, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &zerar, nullptr);
  qrv::fakes::Parada parada;
  try {
    qrv::fakes::TVLGFalsa tv(argv[1], opcoes);
    // Each of the fake portal's LG packages, as its own control file names it.
    tv.comportamento("instala");
    std::printf("fake-lg pronto\n");
    std::fflush(stdout);
    sigset_t sinais = zerar;
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    for (int sinal = 0; sigwait(&sinais, &sinal) == 0 && sinal == SIGUSR1;) {
      tv.zerar();
      std::printf("fake-lg zerada\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::cerr << "fake-lg: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
