#pragma once

#include <pthread.h>

#include <csignal>

namespace qrv::fakes {

// How the fake programs run until told to stop. Built before any thread starts, it blocks SIGINT
// and SIGTERM so that only `esperar` receives them, and ignores SIGPIPE from clients that leave.
class Parada {
 public:
  Parada() {
    sigemptyset(&sinais_);
    sigaddset(&sinais_, SIGINT);
    sigaddset(&sinais_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  void esperar() {
    int sinal = 0;
    sigwait(&sinais_, &sinal);
  }

 private:
  sigset_t sinais_;
};

}  // namespace qrv::fakes
