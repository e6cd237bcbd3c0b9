// Serves the real API with one finished task of 10,000 lines, for a load generator to poll its
// progress route. Prints the progress address, then serves until killed.
#include <cstdio>
#include <thread>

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
  std::string id = tarefas.nova([](const Relatar& relatar) -> qrv::Resultado<> {
    for (int i = 0; i < 10000; ++i) relatar("Quorvanos na TV: linha de andamento número " + std::to_string(i));
    return {};
  }, "Pronto!");
  std::string endereco = "http://" + ctx.endereco + ctx.prefixo + "/api/andamento?id=" + id;
  servidor.montar(std::move(ctx));
  std::printf("%s\n", endereco.c_str());
  std::fflush(stdout);
  servidor.servir();
}
