#include "shell/tarefas.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/plataforma.h"
#include "base/progresso.h"
#include "base/texto.h"
#include "discovery/rede_negada.h"

namespace qrv::shell {

namespace {
constexpr const char* kNaoDeu = "Não deu: ";
constexpr const char* kSemThread = "não consegui começar a tarefa: o sistema não criou mais uma linha de execução";
}

// Lines are kept as the JSON text of the "linhas" list, each written once when reported: the
// page polls every second, and a long task's answer is then a copy rather than a rewrite.
struct Tarefas::tarefa : progresso::Receptor {
  using Relogio = std::chrono::steady_clock;
  explicit tarefa(Tarefas::Relogio relogio) : relogioDoRegistro(std::move(relogio)) {}
  // The registry's clock: it decides when the finished task is dropped.
  const Tarefas::Relogio relogioDoRegistro;
  std::mutex mu;
  std::string LinhasEmJSON;  // JSON strings separated by commas, oldest first
  bool Fim = false;
  bool Ok = false;
  // The current step, the one the last line announced: when it began, and what it said of itself.
  Relogio::time_point Desde = Relogio::now();
  bool Transfere = false;
  std::uint64_t Feito = 0;
  std::uint64_t Total = 0;
  std::chrono::seconds Limite{0};
  std::chrono::steady_clock::time_point FimEm{};  // guarded by mu
  // When the registry may drop the task, as a steady-clock count; read without the task's lock,
  // since the registry's lock is held while it is read.
  std::atomic<std::chrono::steady_clock::rep> LargarEm{std::numeric_limits<std::chrono::steady_clock::rep>::max()};

  static std::string emJSON(const std::string& linha) {
    // Lines carry tool output that need not be UTF-8; replace what is not rather than throw.
    return nlohmann::json(linha).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Call with `mu` held. A line starts a new step, whose progress is its own.
  void anexar(const std::string& json) {
    if (!LinhasEmJSON.empty()) LinhasEmJSON += ',';
    LinhasEmJSON += json;
    Desde = Relogio::now();
    Transfere = false;
    Feito = Total = 0;
    Limite = std::chrono::seconds(0);
  }
  void transferido(std::uint64_t feito, std::uint64_t total) override {
    std::lock_guard trava(mu);
    Transfere = true;
    Feito = feito;
    Total = total;
  }
  void esperando(std::chrono::seconds limite) override {
    std::lock_guard trava(mu);
    Limite = limite;
  }
  // Call with `mu` held: ,"progresso":{...} while the job runs, nothing once it has ended.
  void progressoEmJSON(std::string& json) const {
    if (Fim) return;
    auto segundos = std::chrono::duration_cast<std::chrono::seconds>(Relogio::now() - Desde).count();
    json += ",\"progresso\":{";
    if (Transfere) {
      json += "\"feito\":" + std::to_string(Feito) + ",\"total\":" + std::to_string(Total) + ',';
    }
    json += "\"segundos\":" + std::to_string(segundos);
    if (Limite.count() > 0) json += ",\"limite\":" + std::to_string(Limite.count());
    json += '}';
  }
  void relatar(const std::string& linha) {
    std::string json = emJSON(linha);
    std::lock_guard trava(mu);
    anexar(json);
  }
  void terminar(const Resultado<>& resultado, const std::string& textoFinal) {
    std::string ultima;
    if (!resultado) {
      std::string texto = kNaoDeu + resultado.error().texto;
      if (auto aviso = discovery::avisoDoErro(texto, plataforma::noMac()); !aviso.empty()) texto += "; " + aviso;
      ultima = emJSON(texto);
    }
    else if (!textoFinal.empty()) ultima = emJSON(textoFinal);
    // The last line and the end flags change together: a poll sees both or neither.
    std::lock_guard trava(mu);
    if (!ultima.empty()) anexar(ultima);
    Ok = resultado.has_value();
    Fim = true;
    FimEm = relogioDoRegistro();
    LargarEm = (FimEm + kGuardaSemLeitura).time_since_epoch().count();
  }
};

Tarefas::Tarefas(Fios::Criador criador, Relogio relogio)
    : relogio_(std::move(relogio)), fios_(std::move(criador)) {}

Tarefas::~Tarefas() { fios_.juntarTodos(); }

// Random rather than derived from anything: an id is all it takes to read a task's lines, and
// they may name the user's sets and apps.
std::string Tarefas::novoId() const {
  unsigned char bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0) std::abort();
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void Tarefas::largarAntigas() {
  const auto agora = relogio_().time_since_epoch().count();
  std::erase_if(tarefas_, [&](const auto& par) { return par.second->LargarEm.load() <= agora; });
}

std::string Tarefas::nova(Trabalho trabalho, std::string textoFinal) {
  auto t = std::make_shared<tarefa>(relogio_);
  std::string id;
  // Registered before its thread runs, so the id answers from the first poll on.
  {
    std::lock_guard trava(mu_);
    largarAntigas();
    do id = novoId();
    while (tarefas_.contains(id));
    tarefas_[id] = t;
  }
  auto executar = [t, trabalho = std::move(trabalho), textoFinal] {
    progresso::NesteFio receptor(t.get());
    Resultado<> resultado = trabalho([t](const std::string& linha) { t->relatar(linha); });
    t->terminar(resultado, textoFinal);
  };
  // Without a thread the task must still end, or it would hold the idle exit off for ever.
  if (fios_.iniciarOuDevolver(std::move(executar))) t->terminar(falha(kSemThread), textoFinal);
  return id;
}

bool Tarefas::trabalhando() const { return abertas() > 0; }

size_t Tarefas::guardadas() const {
  std::lock_guard trava(mu_);
  return tarefas_.size();
}

size_t Tarefas::abertas() const {
  std::vector<std::shared_ptr<tarefa>> todas;
  {
    std::lock_guard trava(mu_);
    for (const auto& [id, t] : tarefas_) todas.push_back(t);
  }
  size_t contadas = 0;
  for (const auto& t : todas) {
    std::lock_guard trava(t->mu);
    if (!t->Fim) ++contadas;
  }
  return contadas;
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
  json.reserve(t->LinhasEmJSON.size() + 120);
  json += "{\"linhas\":[";
  json += t->LinhasEmJSON;
  json += "],\"fim\":";
  json += t->Fim ? "true" : "false";
  json += ",\"ok\":";
  json += t->Ok ? "true" : "false";
  t->progressoEmJSON(json);
  json += '}';
  // The page has seen how it ended: what is left is for a late second look.
  if (t->Fim) t->LargarEm = std::min(t->LargarEm.load(), (t->FimEm + kGuardaDepoisDeLida).time_since_epoch().count());
  return json;
}

Tarefas& registro() {
  static Tarefas tarefas;
  return tarefas;
}

}  // namespace qrv::shell
