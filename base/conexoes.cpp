#include "base/conexoes.h"

#include <httplib.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qrv {

namespace {

class ThreadPorConexao : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> tarefa) override {
    recolher();
    auto feito = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([tarefa = std::move(tarefa), feito]() mutable {
        tarefa();
        feito->store(true);
      });
      std::lock_guard trava(mu_);
      fios_.push_back({std::move(t), feito});
    } catch (const std::system_error&) {
      // Out of threads: serve this one connection on the accepting thread rather than drop it.
      tarefa();
    }
  }

  void shutdown() override {
    std::list<Fio> todos;
    {
      std::lock_guard trava(mu_);
      todos.swap(fios_);
    }
    for (auto& fio : todos) fio.thread.join();
  }

 private:
  struct Fio {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> feito;
  };

  void recolher() {
    std::list<Fio> prontos;
    {
      std::lock_guard trava(mu_);
      for (auto it = fios_.begin(); it != fios_.end();) {
        auto proximo = std::next(it);
        if (it->feito->load()) prontos.splice(prontos.end(), fios_, it);
        it = proximo;
      }
    }
    for (auto& fio : prontos) fio.thread.join();
  }

  std::mutex mu_;
  std::list<Fio> fios_;
};

}  // namespace

httplib::TaskQueue* novaThreadPorConexao() { return new ThreadPorConexao; }

}  // namespace qrv
