/*
 * Runs LG work through the installer's own HTTP service on loopback. One test starts an install as
 * a task and polls its progress until the task ends; the other posts to the route that drops a
 * saved host key and reads the key file after each request. Both set up the service in the same
 * order: listen first, because the context needs the port, then mount the context, serve on a
 * thread and wait until it is running. The environment variables must be set before any call that
 * derives a path or service address from them.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "lg/chaves_de_host.h"
#include "lg/instalar.h"
#include "lg/renovar.h"
#include "shell/api.h"
#include "shell/tarefas.h"
#include "tests/fakes/tv_lg.h"
#include "tests/lg/pacote_falso.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// instalarLG as an install task's job, its progress read through "/api/andamento" as the page
// reads it: fake portal, fake set on 127.0.0.80 with a session token, session service over HTTP.
TEST(TarefaLG, AndamentoMostraAsLinhasDaInstalacao) {
  // Declared first, so it is destroyed last: the folder outlives the server, the task list and the
  // fake set.
  qrv::teste::PastaTemporaria casa;
  // Copied into a string because a later setenv of PATH may invalidate the pointer getenv
  // returned.
  std::string caminhoOriginal = std::getenv("PATH");
  ::setenv("HOME", casa.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (casa.caminho() / "dados").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (casa.caminho() / "config").c_str(), 1);
  fs::create_directories(casa.caminho() / "bin");
  // With this folder at the front of PATH, a lookup of systemctl finds this script, which does
  // nothing and succeeds, instead of the machine's own.
  std::ofstream(casa.caminho() / "bin/systemctl") << "#!/bin/sh\nexit 0\n";
  fs::permissions(casa.caminho() / "bin/systemctl", fs::perms::owner_all);
  ::setenv("PATH", ((casa.caminho() / "bin").string() + ":" + caminhoOriginal).c_str(), 1);

  const std::string token = "TOKENDATAREFA0123456789";
  std::string pacote = qrv::teste::pacoteComVersao("4.2");
  // One server plays both the portal and the session service, so both variables below get its
  // address. The handler reads pacote by reference, so pacote must be declared before the server.
  qrv::teste::ServidorLocal portal([&](httplib::Server& s) {
    s.Get("/tv.ipk", [&](const httplib::Request&, httplib::Response& r) { r.set_content(pacote, "application/octet-stream"); });
    s.Get("/secure/ResetDevModeSession.dev", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    // 100 hours left is what produces "4 dias" in the expected lines: 4 days are 96 hours, and the
    // remaining 4 don't make another day.
    s.Get("/secure/CheckDevModeSession.dev", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"errorMsg":"100:00:00"})", "application/json");
    });
  });
  ::setenv("QRV_PORTAL", portal.base().c_str(), 1);
  ::setenv("QRV_SESSAO_LG", portal.base().c_str(), 1);

  qrv::fakes::TVLGFalsa tv("127.0.0.80");
  // The version has to agree with the 4.2 package built above and with the versions in the
  // expected progress lines.
  tv.comportamento("instala", "com.quorvanos.tv", "4.2");
  std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << token;
  qrv::portal::appDaTV app{.Chave = "tv", .Nome = "Quorvanos TV", .Pacote = "com.quorvanos.tv", .LG = true,
                           .Ipk = portal.base() + "/tv.ipk"};

  // The context keeps raw pointers to these two, so they are declared before the server and
  // outlive it.
  qrv::shell::UltimoPedido ultimo;
  qrv::shell::Tarefas tarefas;
  qrv::shell::Servidor servidor;
  auto porta = servidor.escutar();
  ASSERT_TRUE(porta) << porta.error().texto;
  qrv::shell::Contexto contexto;
  contexto.segredo = qrv::shell::novoSegredo();
  contexto.prefixo = "/" + qrv::shell::emHex(contexto.segredo);
  contexto.endereco = "127.0.0.1:" + std::to_string(*porta);
  contexto.ultimo = &ultimo;
  contexto.tarefas = &tarefas;
  // Copied out now, because the context is moved into the server on the next line.
  std::string prefixo = contexto.prefixo;
  servidor.montar(std::move(contexto));
  qrv::FioUnido servindo([&] { servidor.servir(); });
  // The thread may not have reached servir yet; a request sent before this could find no one
  // serving.
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));

  // The job captures tv and app by reference, so both must stay alive until it ends. The poll
  // below waits for that end.
  std::string id = tarefas.nova(
      [&](const qrv::shell::Relatar& relatar) -> qrv::Resultado<> {
        // As the install request runs it: the renewal once, after the last app.
        auto instalado = qrv::lg::instalarLG(tv.endereco(), "qwerty", relatar, app);
        // Runs only after a successful install, and the task's outcome stays the install's own.
        if (instalado) qrv::lg::concluirLG(tv.endereco(), relatar);
        return instalado;
      },
      "Pronto!");

  httplib::Client cliente("127.0.0.1", *porta);
  nlohmann::json andamento;
  std::string corpo;
  EXPECT_TRUE(qrv::teste::esperarAte(
      [&] {
        auto r = cliente.Get(prefixo + "/api/andamento?id=" + id, {{"X-Qrv", "1"}});
        // No answer or another status counts as "not finished yet" and is asked again, so only a
        // 200 body is parsed.
        if (!r || r->status != 200) return false;
        corpo = r->body;
        andamento = nlohmann::json::parse(corpo);
        return andamento["fim"] == true;
      },
      60s));
  // Makes servir return, so the serving thread can be joined when the test leaves its scope.
  servidor.parar();
  ::setenv("PATH", caminhoOriginal.c_str(), 1);

  EXPECT_EQ(andamento["ok"], true) << corpo;
  // Compares the whole array: an extra, missing or reordered line fails, not just a changed one.
  EXPECT_EQ(andamento["linhas"],
            nlohmann::json({"Pegando a chave da TV...", "Baixando Quorvanos TV para LG...",
                            "Conectando na TV 127.0.0.80...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 4.2.",
                            "Mandando o app para a TV...", "Instalando na TV...",
                            "Quorvanos TV: instalada a versão 4.2.",
                            "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app...",
                            "Atenção: o modo desenvolvedor desta LG acaba em 4 dias: abra o instalador com a TV ligada.",
                            "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele "
                            "estiver ligado).",
                            "Pronto!"}))
      << corpo;
  // Searches the raw body rather than the parsed lines, so a leak in any field would show. The
  // token's text is distinctive enough not to match by chance.
  EXPECT_EQ(corpo.find(token), std::string::npos);
  EXPECT_EQ(corpo.find("qwerty"), std::string::npos);
}

}  // namespace

namespace {

// The page's way out of a changed host key: a POST naming the address removes that address's
// line, guarded like every state-changing route.
TEST(RotaLG, EsquecerAChaveDeUmaTV) {
  qrv::teste::PastaTemporaria casa;
  ::setenv("HOME", casa.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (casa.caminho() / "dados").c_str(), 1);
  // An ofstream doesn't create missing folders, so this must exist before registrar writes the key
  // file.
  fs::create_directories(casa.caminho() / "dados/QuorvanosTV");
  // The control line: it must survive every case byte for byte, its line feed included.
  const std::string outra = "192.168.0.8 ssh-rsa AAAAoutra\n";
  // Opening the stream truncates the file, so each call restores exactly these two lines whatever
  // the previous case did.
  auto registrar = [&] {
    std::ofstream(qrv::lg::arquivoDasChavesDeHost()) << "192.168.0.7 ssh-ed25519 AAAAesta\n" << outra;
  };
  registrar();

  qrv::shell::UltimoPedido ultimo;
  qrv::shell::Tarefas tarefas;
  qrv::shell::Servidor servidor;
  auto porta = servidor.escutar();
  ASSERT_TRUE(porta) << porta.error().texto;
  qrv::shell::Contexto contexto;
  contexto.segredo = qrv::shell::novoSegredo();
  contexto.prefixo = "/" + qrv::shell::emHex(contexto.segredo);
  contexto.endereco = "127.0.0.1:" + std::to_string(*porta);
  contexto.ultimo = &ultimo;
  contexto.tarefas = &tarefas;
  contexto.servicos.esquecerChaveLG = [](const std::string& ip) { return qrv::lg::esquecerChaveDeHost(ip); };
  std::string rota = contexto.prefixo + "/api/esquecer-chave-lg";
  servidor.montar(std::move(contexto));
  qrv::FioUnido servindo([&] { servidor.servir(); });
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));

  httplib::Client cliente("127.0.0.1", *porta);
  const httplib::Headers comQrv = {{"X-Qrv", "1"}};
  // Each request is kept as a function so that it is sent inside the loop, after the file has been
  // restored. A well-formed address with no saved line still gets 204: forgetting something
  // unknown counts as done.
  struct Caso {
    const char* nome;
    std::function<httplib::Result()> pedir;
    int status;
    std::string corpo;
    bool esquecida;
  } casos[] = {
      {"GET", [&] { return cliente.Get(rota, comQrv); }, 405, "só por POST\n", false},
      {"POST sem X-Qrv", [&] { return cliente.Post(rota, "{\"IP\":\"192.168.0.7\"}", "application/json"); }, 403,
       "não\n", false},
      {"POST com outro Host",
       [&] {
         // The connection reaches the same server and port; only the Host text differs from
         // contexto.endereco, and that alone turns the answer into 403.
         return cliente.Post(rota, {{"X-Qrv", "1"}, {"Host", "localhost:" + std::to_string(*porta)}},
                             "{\"IP\":\"192.168.0.7\"}", "application/json");
       },
       403, "não\n", false},
      {"fora do prefixo", [&] { return cliente.Post("/api/esquecer-chave-lg", comQrv, "{\"IP\":\"192.168.0.7\"}", "application/json"); },
       404, "404 page not found\n", false},
      {"sem IP", [&] { return cliente.Post(rota, comQrv, "{}", "application/json"); }, 400, "TV inválida\n", false},
      {"IP que nao e IP", [&] { return cliente.Post(rota, comQrv, "{\"IP\":\"192.168.0.7 \"}", "application/json"); }, 400,
       "TV inválida\n", false},
      {"corpo que nao e JSON", [&] { return cliente.Post(rota, comQrv, "IP=192.168.0.7", "text/plain"); }, 400,
       "TV inválida\n", false},
      {"outro endereco", [&] { return cliente.Post(rota, comQrv, "{\"IP\":\"192.168.0.9\"}", "application/json"); }, 204,
       "", false},
      {"o endereco", [&] { return cliente.Post(rota, comQrv, "{\"IP\":\"192.168.0.7\"}", "application/json"); }, 204, "",
       true},
  };
  for (const auto& caso : casos) {
    registrar();
    auto r = caso.pedir();
    ASSERT_TRUE(r) << caso.nome;
    EXPECT_EQ(r->status, caso.status) << caso.nome;
    EXPECT_EQ(r->body, caso.corpo) << caso.nome;
    std::ifstream f(qrv::lg::arquivoDasChavesDeHost());
    std::stringstream s;
    s << f.rdbuf();
    // A missing file would read as an empty string and fail in every case, since outra is expected
    // either way.
    EXPECT_EQ(s.str(), caso.esquecida ? outra : "192.168.0.7 ssh-ed25519 AAAAesta\n" + outra) << caso.nome;
  }
  servidor.parar();
}

}  // namespace
