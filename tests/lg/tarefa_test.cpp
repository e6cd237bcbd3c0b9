#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "lg/instalar.h"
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
  qrv::teste::PastaTemporaria casa;
  std::string caminhoOriginal = std::getenv("PATH");
  ::setenv("HOME", casa.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (casa.caminho() / "dados").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (casa.caminho() / "config").c_str(), 1);
  fs::create_directories(casa.caminho() / "bin");
  std::ofstream(casa.caminho() / "bin/systemctl") << "#!/bin/sh\nexit 0\n";
  fs::permissions(casa.caminho() / "bin/systemctl", fs::perms::owner_all);
  ::setenv("PATH", ((casa.caminho() / "bin").string() + ":" + caminhoOriginal).c_str(), 1);

  const std::string token = "TOKENDATAREFA0123456789";
  std::string pacote = qrv::teste::pacoteComVersao("4.2");
  qrv::teste::ServidorLocal portal([&](httplib::Server& s) {
    s.Get("/tv.ipk", [&](const httplib::Request&, httplib::Response& r) { r.set_content(pacote, "application/octet-stream"); });
    s.Get("/secure/ResetDevModeSession.dev", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  });
  ::setenv("QRV_PORTAL", portal.base().c_str(), 1);
  ::setenv("QRV_SESSAO_LG", portal.base().c_str(), 1);

  qrv::fakes::TVLGFalsa tv("127.0.0.80");
  tv.comportamento("instala", "com.quorvanos.tv", "4.2");
  std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << token;
  qrv::portal::appDaTV app{.Chave = "tv", .Nome = "Quorvanos TV", .Pacote = "com.quorvanos.tv", .LG = true,
                           .Ipk = portal.base() + "/tv.ipk"};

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
  std::string prefixo = contexto.prefixo;
  auto segredo = contexto.segredo;
  servidor.montar(std::move(contexto));
  qrv::FioUnido servindo([&] { servidor.servir(); });
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));

  std::string id = tarefas.nova(
      segredo,
      [&](const qrv::shell::Relatar& relatar) -> qrv::Resultado<> {
        return qrv::lg::instalarLG(tv.endereco(), "qwerty", relatar, app);
      },
      "Pronto!");

  httplib::Client cliente("127.0.0.1", *porta);
  nlohmann::json andamento;
  std::string corpo;
  EXPECT_TRUE(qrv::teste::esperarAte(
      [&] {
        auto r = cliente.Get(prefixo + "/api/andamento?id=" + id);
        if (!r || r->status != 200) return false;
        corpo = r->body;
        andamento = nlohmann::json::parse(corpo);
        return andamento["fim"] == true;
      },
      60s));
  servidor.parar();
  ::setenv("PATH", caminhoOriginal.c_str(), 1);

  EXPECT_EQ(andamento["ok"], true) << corpo;
  EXPECT_EQ(andamento["linhas"],
            nlohmann::json({"Baixando Quorvanos TV para LG...", "Pegando a chave da TV...",
                            "Conectando na TV 127.0.0.80...", "Quorvanos TV não está na TV: instalando a versão 4.2.",
                            "Mandando o app para a TV...", "Instalando na TV...",
                            "Quorvanos TV: instalada a versão 4.2.", "Abrindo o app...",
                            "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele "
                            "estiver ligado).",
                            "Pronto!"}))
      << corpo;
  EXPECT_EQ(corpo.find(token), std::string::npos);
  EXPECT_EQ(corpo.find("qwerty"), std::string::npos);
}

}  // namespace
