// The server's own failures: a route that throws, and a server that cannot start.
#include <gtest/gtest.h>
#include <httplib.h>

#include <new>

#include "apoio.h"
#include "base/fios.h"
#include "shell/api.h"

using namespace std::chrono_literals;
using namespace qrv::shell;

namespace {

Contexto contextoPara(int porta, UltimoPedido& ultimo, Tarefas& tarefas) {
  Contexto ctx;
  ctx.segredo = novoSegredo();
  ctx.prefixo = "/" + emHex(ctx.segredo);
  ctx.endereco = "127.0.0.1:" + std::to_string(porta);
  ctx.ultimo = &ultimo;
  ctx.tarefas = &tarefas;
  ctx.fechar = [] {};
  return ctx;
}

TEST(Servidor, RotaQueLancaRespondeErroInternoESegue) {
  UltimoPedido ultimo;
  Tarefas tarefas;
  Servidor servidor;
  auto porta = servidor.escutar();
  ASSERT_TRUE(porta) << porta.error().texto;
  Contexto ctx = contextoPara(*porta, ultimo, tarefas);
  std::string prefixo = ctx.prefixo;
  ctx.servicos.apps = []() -> std::string { throw std::bad_alloc(); };
  ctx.servicos.versoes = []() -> std::string { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  servidor.montar(std::move(ctx));
  qrv::FioUnido servindo([&] { servidor.servir(); });
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));

  httplib::Client cliente("127.0.0.1", *porta);
  for (const char* rota : {"/api/apps", "/api/versoes"}) {
    auto r = cliente.Get(prefixo + rota, {{"X-Qrv", "1"}});
    ASSERT_TRUE(r) << rota;
    EXPECT_EQ(r->status, 500) << rota;
    EXPECT_EQ(r->body, "erro interno\n") << rota;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << rota;
  }
  auto depois = cliente.Post(prefixo + "/api/vivo", {{"X-Qrv", "1"}}, "{}", "application/json");
  ASSERT_TRUE(depois);
  EXPECT_EQ(depois->status, 204);
  servidor.parar();
}

TEST(Servidor, FalhaAoComecarEhDitaENaoFechaOOuvinteDeNovo) {
  UltimoPedido ultimo;
  Tarefas tarefas;
  Servidor servidor;
  auto porta = servidor.escutar();
  ASSERT_TRUE(porta) << porta.error().texto;
  Contexto ctx = contextoPara(*porta, ultimo, tarefas);
  // No thread can have a stack this size: the library's threads cannot be made.
  ctx.pilhaDasConexoes = std::size_t{1} << 60;
  servidor.montar(std::move(ctx));
  auto r = servidor.comecar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "o servidor da página não começou");
  EXPECT_FALSE(servidor.rodando());
}

// Started with no loopback listener of ours (never bound, or given to a start that failed), the
// library would bind one of its own on every address.
TEST(Servidor, SemOuvinteDaPaginaNaoComeca) {
  UltimoPedido ultimo;
  Tarefas tarefas;
  Servidor servidor;
  servidor.montar(contextoPara(8080, ultimo, tarefas));
  auto r = servidor.comecar();
  EXPECT_FALSE(r);
  EXPECT_FALSE(servidor.rodando());
  servidor.parar();
}

}  // namespace
