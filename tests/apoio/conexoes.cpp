#include "tests/apoio/conexoes.h"

#include <httplib.h>

#include "base/fios.h"

namespace qrv {

namespace {

class ThreadPorConexao : public httplib::TaskQueue {
 public:
  explicit ThreadPorConexao(Fios::Criador criador) : fios_(std::move(criador)) {}

  void enqueue(std::function<void()> tarefa) override {
    // Out of threads: serve this one connection on the accepting thread rather than drop it (the
    // library's queue offers no way to refuse it: the work owns the socket).
    if (auto devolvida = fios_.iniciarOuDevolver(std::move(tarefa))) (*devolvida)();
  }

  void shutdown() override { fios_.juntarTodos(); }

 private:
  Fios fios_;
};

}  // namespace

httplib::TaskQueue* novaThreadPorConexao(std::function<std::thread(std::function<void()>)> criador) {
  return new ThreadPorConexao(std::move(criador));
}

}  // namespace qrv
