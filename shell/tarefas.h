#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/erro.h"
#include "base/fios.h"
#include "base/relatar.h"

namespace qrv::shell {

using Segredo = std::array<unsigned char, 16>;

using qrv::Relatar;

// A job runs on its task's own thread and reports through the function it is given.
using Trabalho = std::function<Resultado<>(const Relatar& relatar)>;

// The task registry. Each task has its own lock, held only for one append, the final update, one
// read of its end flag or the writing of one progress answer; the registry's lock is never held
// while a task's lock is taken. A finished task is dropped a while after its end: soon once its
// last state has been read, later when nobody ever asked.
class Tarefas {
 public:
  using Relogio = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kGuardaDepoisDeLida{5};
  static constexpr std::chrono::minutes kGuardaSemLeitura{60};

  // `criador` makes the tasks' threads (std::thread by default; tests pass one that fails).
  explicit Tarefas(Fios::Criador criador = {}, Relogio relogio = std::chrono::steady_clock::now);
  Tarefas(const Tarefas&) = delete;
  Tarefas& operator=(const Tarefas&) = delete;
  // Waits for the jobs still running.
  ~Tarefas();

  // Starts the job on a thread of its own and returns the task id (32 random hex characters) at
  // once. On success the task ends with `textoFinal` as its last line (none when empty); on
  // failure with "Não deu: " and the error's text. A job whose thread cannot be made ends at once
  // the same way, unrun.
  std::string nova(Trabalho trabalho, std::string textoFinal);

  // True while at least one task (an install, an update, a search) has not finished.
  bool trabalhando() const;
  // How many tasks have not finished.
  size_t abertas() const;
  // How many tasks the registry holds, finished or not.
  size_t guardadas() const;

  // The task as the progress answer writes it ({"linhas":[...],"fim":...,"ok":...}), read under
  // its lock; nothing when the id was never issued or the task has been dropped. While the job runs the answer also carries
  // the current step's progress, "progresso": the seconds since its line ("segundos"), the bytes
  // of its transfer when it has one ("feito", "total"; total 0 when unknown), and how long it
  // may wait when it waits for the user ("limite", seconds). Lines are never rewritten for it.
  std::optional<std::string> andamentoEmJSON(const std::string& id) const;

 private:
  struct tarefa;
  std::string novoId() const;
  // Call with mu_ held.
  void largarAntigas();

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<tarefa>> tarefas_;
  Relogio relogio_;
  Fios fios_;  // last: its threads are joined before the tasks they write to go
};

// The one registry of the running program.
Tarefas& registro();

}  // namespace qrv::shell
