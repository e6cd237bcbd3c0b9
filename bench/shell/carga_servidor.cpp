// Serves the real API with one install task still running (1,000 progress lines), for
// the load client to poll. Prints the host, the prefix and the task id on one line, then serves
// until killed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/plataforma.h"
#include "shell/api.h"

using namespace qrv::shell;
using namespace std::chrono_literals;

int main() {
  qrv::plataforma::prepararProcesso();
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
  static std::atomic<bool> acabar = false;
  // The lines come at once and the task then stays running: its progress keeps its size, so
  // the server's memory after each round can be told apart from the task's own growth.
  std::string id = tarefas.nova([](const Relatar& relatar) -> qrv::Resultado<> {
    for (int i = 0; i < 1000; ++i) relatar("Enviando o app para a TV: " + std::to_string(i / 10) + "%");
    while (!acabar) std::this_thread::sleep_for(100ms);
    return {};
  }, "Pronto!");
  std::printf("%s %s %s\n", ctx.endereco.c_str(), ctx.prefixo.c_str(), id.c_str());
  std::fflush(stdout);
  servidor.montar(std::move(ctx));
  // The program's watchdog gives freed memory back on each tick (every 20 s there); this one
  // ticks every 2 s, so the figure taken 5 s after a round shows it, and never ends the process.
  Vigia vigia(ultimo, [] { return true; }, [] {}, 2s);
  vigia.iniciar();
  servidor.servir();
  acabar = true;
}
