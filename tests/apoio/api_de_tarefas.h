#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>

#include "base/fios.h"
#include "shell/api.h"
#include "shell/tarefas.h"
#include "shell/vigia.h"

namespace qrv::teste {

// The program's own web server on a loopback port with its task list, serving on a thread from
// construction until dropped: a job runs as a task and its progress is read through
// "/api/andamento" as the page reads it.
class ApiDeTarefas {
 public:
  ApiDeTarefas();
  ~ApiDeTarefas();
  ApiDeTarefas(const ApiDeTarefas&) = delete;
  ApiDeTarefas& operator=(const ApiDeTarefas&) = delete;

  // Whether the server is listening and serving.
  bool pronta() const;
  // Starts the job as a task; answers its id.
  std::string nova(shell::Trabalho trabalho, const std::string& fim);
  // The task's progress document, or null when the route did not answer it.
  nlohmann::json andamento(const std::string& id) const;
  // Polls the progress until the task has ended or the time is up; answers the last document seen.
  nlohmann::json acompanhar(const std::string& id, std::chrono::milliseconds limite) const;

 private:
  shell::UltimoPedido ultimo_;
  shell::Tarefas tarefas_;
  shell::Servidor servidor_;
  shell::Segredo segredo_{};
  std::string prefixo_, host_;
  bool escutando_ = false;
  qrv::FioUnido servindo_;
};

}  // namespace qrv::teste
