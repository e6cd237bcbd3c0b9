/*
 * Runs the web server on its own thread inside a test, so a task put straight into the task table
 * is read back over real HTTP. The constructor listens, mounts the context, then serves. Callers
 * check pronta() first, since a failed listen leaves nothing serving.
 */
#include "api_de_tarefas.h"

#include <nlohmann/json.hpp>

#include "apoio.h"
#include "base/fios.h"
#include "base/http.h"

namespace qrv::teste {

using namespace std::chrono_literals;

ApiDeTarefas::ApiDeTarefas() {
  auto porta = servidor_.escutar();
  if (!porta) return;
  escutando_ = true;
  shell::Contexto ctx;
  ctx.segredo = segredo_ = shell::novoSegredo();
  ctx.prefixo = prefixo_ = "/" + shell::emHex(segredo_);
  ctx.endereco = host_ = "127.0.0.1:" + std::to_string(*porta);
  ctx.ultimo = &ultimo_;
  ctx.tarefas = &tarefas_;
  servidor_.montar(std::move(ctx));
  servindo_ = qrv::FioUnido([this] { servidor_.servir(); });
  esperarAte([&] { return servidor_.rodando(); });
}

ApiDeTarefas::~ApiDeTarefas() { servidor_.parar(); }

bool ApiDeTarefas::pronta() const { return escutando_ && servidor_.rodando(); }

std::string ApiDeTarefas::nova(shell::Trabalho trabalho, const std::string& fim) {
  return tarefas_.nova(std::move(trabalho), fim);
}

nlohmann::json ApiDeTarefas::andamento(const std::string& id) const {
  http::Pedido pedido;
  pedido.Endereco = "http://" + host_ + prefixo_ + "/api/andamento?id=" + id;
  pedido.Extras = {{"Host", host_}, {"X-Qrv", "1"}};
  pedido.Limite = 5s;
  auto r = http::obter(pedido);
  // A failed request or another status becomes JSON null, so callers test is_object() before
  // reading fields.
  if (!r || r->Status != 200) return nullptr;
  return nlohmann::json::parse(r->Corpo);
}

nlohmann::json ApiDeTarefas::acompanhar(const std::string& id, std::chrono::milliseconds limite) const {
  nlohmann::json visto;
  // visto keeps the last answer, so after a timeout the caller must still check fim.
  esperarAte([&] {
    visto = andamento(id);
    return visto.is_object() && visto["fim"] == true;
  }, limite);
  return visto;
}

}  // namespace qrv::teste
