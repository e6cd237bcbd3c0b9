/*
 * Ends an idle program: a thread ticks at a fixed interval, measures the time since the last
 * tocar() and, once that passes the limit with no task running, calls the exit function. The time
 * stamp and the stop flag are each guarded by the lock of their own class.
 */
#include "shell/vigia.h"

namespace qrv::shell {

// Counting starts at construction, so a program that never gets a request still has the whole
// limit before it ends.
UltimoPedido::UltimoPedido(Relogio relogio) : relogio_(std::move(relogio)), instante_(relogio_()) {}

void UltimoPedido::tocar() {
  Instante agora = relogio_();
  std::lock_guard trava(mu_);
  instante_ = agora;
}

plataforma::RelogioAcordado::duration UltimoPedido::decorrido() const {
  Instante agora = relogio_();
  std::lock_guard trava(mu_);
  return agora - instante_;
}

Vigia::Vigia(const UltimoPedido& ultimo, std::function<bool()> instalando, std::function<void()> sair,
             std::chrono::milliseconds intervalo, std::chrono::milliseconds limite, std::function<void()> devolver)
    : ultimo_(ultimo),
      instalando_(std::move(instalando)),
      sair_(std::move(sair)),
      devolver_(std::move(devolver)),
      intervalo_(intervalo),
      limite_(limite) {}

Vigia::~Vigia() {
  if (thread_.joinable()) {
    {
      // Set under the lock, or the thread could test the flag, miss the notify and sleep out a
      // whole interval.
      std::lock_guard trava(mu_);
      parar_ = true;
    }
    acordar_.notify_all();
    thread_.join();
  }
}

bool Vigia::verificar() {
  // The last-request lock is released inside decorrido(), before the tasks are asked.
  if (ultimo_.decorrido() <= limite_) return false;
  if (instalando_()) return false;
  sair_();
  return true;
}

void Vigia::iniciar() {
  thread_ = std::thread([this] {
    auto proximo = std::chrono::steady_clock::now() + intervalo_;
    while (true) {
      {
        std::unique_lock trava(mu_);
        if (acordar_.wait_until(trava, proximo, [this] { return parar_; })) return;
      }
      proximo += intervalo_;
      // After a sleep the ticks missed are not made up in a burst: one check covers them.
      if (auto agora = std::chrono::steady_clock::now(); proximo < agora) proximo = agora + intervalo_;
      if (verificar()) return;
      if (devolver_) devolver_();
    }
  });
}

}  // namespace qrv::shell
