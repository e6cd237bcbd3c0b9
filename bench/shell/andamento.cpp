// Serves the real API with two tasks of 10,000 lines each, for a load generator to poll their
// progress route: one finished, and one still running with a transfer under way, whose answer
// carries the current step's progress as well. Prints the two progress addresses (finished
// first), then serves until killed.
#include <cstdio>
#include <future>
#include <thread>

#include "base/progresso.h"
#include "shell/api.h"

using namespace qrv::shell;

int main() {
  Tarefas tarefas;
  UltimoPedido ultimo;
  Servidor servidor;
  auto porta = servidor.escutar();
  if (!porta) return 1;
  Contexto ctx;
  ctx.segredo = novoSegredo();
  ctx.prefixo = "/" + emHex(ctx.segredo);
  ctx.endereco = "127.0.0.1:" + std::to_string(*porta);
  ctx.ultimo = &ultimo;
  ctx.tarefas = &tarefas;
  ctx.fechar = [] {};
  auto linhas = [](const Relatar& relatar) {
    for (int i = 0; i < 10000; ++i) relatar("Quorvanos na TV: linha de andamento número " + std::to_string(i));
  };
  std::string terminada = tarefas.nova([&](const Relatar& relatar) -> qrv::Resultado<> {
    linhas(relatar);
    return {};
  }, "Pronto!");
  std::promise<void> noMeio;
  std::promise<void> nunca;
  std::string andando = tarefas.nova([&](const Relatar& relatar) -> qrv::Resultado<> {
    linhas(relatar);
    qrv::progresso::transferido(12 * 1024 * 1024, 20 * 1024 * 1024);
    noMeio.set_value();
    // Runs until the program is killed: every poll finds it under way.
    nunca.get_future().wait();
    return {};
  }, "Pronto!");
  noMeio.get_future().wait();
  while (tarefas.abertas() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string base = "http://" + ctx.endereco + ctx.prefixo + "/api/andamento?id=";
  servidor.montar(std::move(ctx));
  std::printf("%s%s\n%s%s\n", base.c_str(), terminada.c_str(), base.c_str(), andando.c_str());
  std::fflush(stdout);
  servidor.servir();
}
