#include "shell/tarefas.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace qrv::shell {

namespace {
constexpr const char* kNaoDeu = "Não deu: ";
}

// Lines are kept as the JSON text of the "linhas" list, each written once when reported: the
// page polls every second, and a long task's answer is then a copy rather than a rewrite.
struct Tarefas::tarefa {
  std::mutex mu;
  std::string Linhas;  // JSON strings separated by commas, oldest first
  bool Fim = false;
  bool Ok = false;

  static std::string emJSON(const std::string& linha) {
    // Lines carry tool output that need not be UTF-8; replace what is not rather than throw.
    return nlohmann::json(linha).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Call with `mu` held.
  void anexar(const std::string& json) {
    if (!Linhas.empty()) Linhas += ',';
    Linhas += json;
  }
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
      std::string json = tarefa::emJSON(linha);
      std::lock_guard trava(t->mu);
      t->anexar(json);
    };
    Resultado<> resultado = trabalho(relatar);
    std::string ultima;
    if (!resultado) ultima = tarefa::emJSON(kNaoDeu + resultado.error().texto);
    else if (!textoFinal.empty()) ultima = tarefa::emJSON(textoFinal);
    // The last line and the end flags change together: a poll sees both or neither.
    std::lock_guard trava(t->mu);
    if (!ultima.empty()) t->anexar(ultima);
    t->Ok = resultado.has_value();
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
  std::string json;
  std::lock_guard trava(t->mu);
  json.reserve(t->Linhas.size() + 40);
  json += "{\"linhas\":[";
  json += t->Linhas;
  json += "],\"fim\":";
  json += t->Fim ? "true" : "false";
  json += ",\"ok\":";
  json += t->Ok ? "true" : "false";
  json += '}';
  return json;
}

Tarefas& registro() {
  static Tarefas tarefas;
  return tarefas;
}

}  // namespace qrv::shell
