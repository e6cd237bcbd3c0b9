#include "base/fios.h"

#include <atomic>
#include <system_error>

namespace qrv {

struct Fios::Fio {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> feito;
};

Fios::Fios(Criador criador) : criador_(std::move(criador)) {
  if (!criador_) criador_ = [](std::function<void()> f) { return std::thread(std::move(f)); };
}

Fios::~Fios() { juntarTodos(); }

std::optional<std::function<void()>> Fios::iniciarOuDevolver(std::function<void()> trabalho) {
  recolher();
  auto feito = std::make_shared<std::atomic<bool>>(false);
  // The work stays here until the thread exists: a constructor that throws must not take it along.
  auto guardado = std::make_shared<std::function<void()>>(std::move(trabalho));
  try {
    std::thread t = criador_([guardado, feito] {
      (*guardado)();
      feito->store(true);
    });
    std::lock_guard trava(mu_);
    fios_.push_back({std::move(t), feito});
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::move(*guardado);
  }
}

void Fios::juntarTodos() {
  std::list<Fio> todos;
  {
    std::lock_guard trava(mu_);
    todos.swap(fios_);
  }
  for (auto& fio : todos) fio.thread.join();
}

void Fios::recolher() {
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

}  // namespace qrv
