#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <type_traits>

namespace qrv {

// Threads started one per piece of work (a connection, a task). Finished threads are joined
// whenever a new one starts, so each keeps its resources only while it runs; the rest are joined
// when the set is dropped. Safe to use from any thread.
class Fios {
 public:
  // Makes a thread; std::thread's constructor by default. Tests pass one that fails.
  using Criador = std::function<std::thread(std::function<void()>)>;

  explicit Fios(Criador criador = {});
  ~Fios();
  Fios(const Fios&) = delete;
  Fios& operator=(const Fios&) = delete;

  // Runs `trabalho` on a thread of its own. When no thread can be made (process limits), the
  // work is handed back untouched, for the caller to run or refuse.
  std::optional<std::function<void()>> iniciarOuDevolver(std::function<void()> trabalho);

  // Joins every thread started so far.
  void juntarTodos();

 private:
  struct Fio;
  void recolher();

  Criador criador_;
  std::mutex mu_;
  std::list<Fio> fios_;
};

// A thread joined when it is dropped, as C++20's joining thread is; that one is missing from the
// libc++ of Apple's toolchains. Work that must stop early watches a flag of its own.
class FioUnido {
 public:
  FioUnido() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FioUnido>)
  explicit FioUnido(F&& trabalho) : thread_(std::forward<F>(trabalho)) {}
  FioUnido(FioUnido&&) = default;
  FioUnido& operator=(FioUnido&& outro) {
    juntar();
    thread_ = std::move(outro.thread_);
    return *this;
  }
  ~FioUnido() { juntar(); }

  bool joinable() const { return thread_.joinable(); }
  void juntar() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace qrv
