#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/plataforma.h"

namespace qrv::shell {

// Idle time is counted on a clock that stops while the computer sleeps: the page's keep-alive
// stops too, and a nap must not look like a closed page at wake-up.
using Instante = plataforma::RelogioAcordado::time_point;
using Relogio = std::function<Instante()>;

// The time of the last accepted request. Its lock is held only for one read or one write.
class UltimoPedido {
 public:
  explicit UltimoPedido(Relogio relogio = plataforma::RelogioAcordado::now);
  void tocar();
  plataforma::RelogioAcordado::duration decorrido() const;

 private:
  Relogio relogio_;
  mutable std::mutex mu_;
  Instante instante_;
};

constexpr std::chrono::seconds kIntervaloDaVigia{20};
constexpr std::chrono::seconds kLimiteOcioso{120};

// Ends the program when the page has been silent for longer than the limit and no task runs.
// Each tick that does not end it also calls `devolver`, which hands freed memory back to the
// system: every connection's thread leaves some behind, and a call per tick is too rare to slow
// a burst of connections.
class Vigia {
 public:
  Vigia(const UltimoPedido& ultimo, std::function<bool()> instalando, std::function<void()> sair,
        std::chrono::milliseconds intervalo = kIntervaloDaVigia, std::chrono::milliseconds limite = kLimiteOcioso,
        std::function<void()> devolver = plataforma::devolverMemoriaLivre);
  ~Vigia();

  // One tick's check: calls `sair` and answers true when it is time to end.
  bool verificar();

  // Ticks on a thread of its own until destroyed (or until `sair` ends the process).
  void iniciar();

 private:
  const UltimoPedido& ultimo_;
  std::function<bool()> instalando_;
  std::function<void()> sair_;
  std::function<void()> devolver_;
  std::chrono::milliseconds intervalo_, limite_;
  std::mutex mu_;
  std::condition_variable acordar_;
  bool parar_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace qrv::shell
