#include "shell/tarefas.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace qrv::shell {

namespace {
constexpr const char* kNaoDeu = "Não deu: ";
}

struct Tarefas::tarefa {
  std::mutex mu;
  std::vector<std::string> Linhas;
  bool Fim = false;
  bool Ok = false;
};

Tarefas::~Tarefas() {
  std::vector<std::thread> threads;
  {
    std::lock_guard trava(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string Tarefas::novoId(const Segredo& segredo) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    id += kHex[segredo[i] >> 4];
    id += kHex[segredo[i] & 15];
  }
  long long agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock that ticks in microseconds (macOS) could give two tasks the same id, and the second
  // would replace the first in the registry; never hand out an instant twice.
  std::lock_guard trava(mu_);
  if (agora <= ultimoInstante_) agora = ultimoInstante_ + 1;
  ultimoInstante_ = agora;
  return id + std::to_string(agora);
}

std::string Tarefas::nova(const Segredo& segredo, Trabalho trabalho, std::string textoFinal) {
  std::string id = novoId(segredo);
  auto t = std::make_shared<tarefa>();
  std::thread executor([t, trabalho = std::move(trabalho), textoFinal = std::move(textoFinal)] {
    Relatar relatar = [t](const std::string& linha) {
      std::lock_guard trava(t->mu);
      t->Linhas.push_back(linha);
    };
    Resultado<> resultado = trabalho(relatar);
    std::lock_guard trava(t->mu);
    if (!resultado) {
      t->Linhas.push_back(kNaoDeu + resultado.error().texto);
    } else {
      if (!textoFinal.empty()) t->Linhas.push_back(textoFinal);
      t->Ok = true;
    }
    t->Fim = true;
  });
  std::lock_guard trava(mu_);
  tarefas_[id] = t;
  threads_.push_back(std::move(executor));
  return id;
}

bool Tarefas::instalando() const {
  std::vector<std::shared_ptr<tarefa>> todas;
  {
    std::lock_guard trava(mu_);
    for (const auto& [id, t] : tarefas_) todas.push_back(t);
  }
  for (const auto& t : todas) {
    std::lock_guard trava(t->mu);
    if (!t->Fim) return true;
  }
  return false;
}

std::optional<std::string> Tarefas::andamentoEmJSON(const std::string& id) const {
  std::shared_ptr<tarefa> t;
  {
    std::lock_guard trava(mu_);
    auto achada = tarefas_.find(id);
    if (achada == tarefas_.end()) return std::nullopt;
    t = achada->second;
  }
  std::lock_guard trava(t->mu);
  nlohmann::ordered_json j;
  j["linhas"] = t->Linhas;
  j["fim"] = t->Fim;
  j["ok"] = t->Ok;
  // Lines carry tool output that need not be UTF-8; replace what is not rather than throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Tarefas& registro() {
  static Tarefas tarefas;
  return tarefas;
}

}  // namespace qrv::shell
