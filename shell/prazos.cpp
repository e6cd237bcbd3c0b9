#include "shell/prazos.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace qrv::shell {

using Cronometro = std::chrono::steady_clock;

struct Prazos::Vigiada {
  static constexpr Cronometro::rep kSemPrazo = Cronometro::duration::max().count();

  explicit Vigiada(int d) : descritor(d) {}
  const int descritor;
  // When the request now arriving must be whole, in steady-clock ticks; kSemPrazo while one is
  // being answered. Written by the connection's thread, read by the keeper's.
  std::atomic<Cronometro::rep> prazo{kSemPrazo};

  void prazoEm(Cronometro::time_point quando) { prazo = quando.time_since_epoch().count(); }
};

namespace {

void* contextoDe(MHD_Connection* conexao) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? info->socket_context : nullptr;
}

}  // namespace

Prazos::Prazos(std::chrono::milliseconds prazo) : prazo_(prazo) {}

Prazos::~Prazos() {
  parar();
  for (Vigiada* v : vigiadas_) delete v;
}

void Prazos::iniciar() { thread_ = std::thread([this] { vigiar(); }); }

void Prazos::parar() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard trava(mu_);
    parar_ = true;
  }
  acordar_.notify_all();
  thread_.join();
}

void Prazos::notificar(void* cls, MHD_Connection* conexao, void** contexto, MHD_ConnectionNotificationCode codigo) {
  auto* self = static_cast<Prazos*>(cls);
  if (codigo != MHD_CONNECTION_NOTIFY_STARTED) return self->fechada(contexto);
  // Nothing may be thrown through the library: a connection whose entry cannot be made has no
  // deadline, and the library's silence limit still closes it when idle.
  try {
    self->aberta(conexao, contexto);
  } catch (...) {
  }
}

void Prazos::aberta(MHD_Connection* conexao, void** contexto) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  auto v = std::make_unique<Vigiada>(info->connect_fd);
  v->prazoEm(Cronometro::now() + prazo_);
  std::lock_guard trava(mu_);
  vigiadas_.insert(v.get());
  *contexto = v.release();
  // The keeper sleeps while there is no connection.
  if (vigiadas_.size() == 1) acordar_.notify_one();
}

void Prazos::fechada(void** contexto) {
  auto* v = static_cast<Vigiada*>(*contexto);
  if (!v) return;
  {
    std::lock_guard trava(mu_);
    vigiadas_.erase(v);
  }
  delete v;
  *contexto = nullptr;
}

void Prazos::pedidoRecebido(MHD_Connection* conexao) {
  if (auto* v = static_cast<Vigiada*>(contextoDe(conexao))) v->prazo = Vigiada::kSemPrazo;
}

void Prazos::pedidoRespondido(MHD_Connection* conexao) {
  if (auto* v = static_cast<Vigiada*>(contextoDe(conexao))) v->prazoEm(Cronometro::now() + prazo_);
}

void Prazos::vigiar() {
  using namespace std::chrono_literals;
  // A request is closed at most a quarter of its deadline late.
  const auto passo = std::clamp<Cronometro::duration>(prazo_ / 4, 10ms, 1s);
  std::unique_lock trava(mu_);
  while (!parar_) {
    if (vigiadas_.empty()) {
      acordar_.wait(trava, [this] { return parar_ || !vigiadas_.empty(); });
      continue;
    }
    acordar_.wait_for(trava, passo);
    const auto agora = Cronometro::now().time_since_epoch().count();
    // Under the lock, so no descriptor here has been closed yet (see the invariant).
    for (Vigiada* v : vigiadas_) {
      if (v->prazo.load() > agora) continue;
      ::shutdown(v->descritor, SHUT_RDWR);
      v->prazo = Vigiada::kSemPrazo;
    }
  }
}

}  // namespace qrv::shell
