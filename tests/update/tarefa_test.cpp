// The self-update run as a task of the program's web server, its lines read through
// "/api/andamento" as the page reads them.
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "base/http.h"
#include "base/plataforma.h"
#include "shell/api.h"
#include "tests/update/ambiente.h"
#include "update/atualizar.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class TarefaAtualizar : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    auto p = servidor.escutar();
    ASSERT_TRUE(p) << p.error().texto;
    shell::Contexto ctx;
    ctx.segredo = segredo = shell::novoSegredo();
    ctx.prefixo = prefixo = "/" + shell::emHex(segredo);
    ctx.endereco = host = "127.0.0.1:" + std::to_string(*p);
    ctx.ultimo = &ultimo;
    ctx.tarefas = &tarefas;
    servidor.montar(std::move(ctx));
    servindo = std::jthread([this] { servidor.servir(); });
    ASSERT_TRUE(esperarAte([&] { return servidor.rodando(); }));
  }
  void TearDown() override {
    servidor.parar();
    ComDados::TearDown();
  }

  nlohmann::json acompanhar(const std::string& id) {
    nlohmann::json visto;
    esperarAte(
        [&] {
          http::Pedido pedido;
          pedido.Endereco = "http://" + host + prefixo + "/api/andamento?id=" + id;
          pedido.Extras = {{"Host", host}};
          pedido.Limite = 5s;
          auto r = http::obter(pedido);
          if (!r || r->Status != 200) return false;
          visto = nlohmann::json::parse(r->Corpo);
          return visto["fim"] == true;
        },
        20s);
    return visto;
  }

  shell::UltimoPedido ultimo;
  shell::Tarefas tarefas;
  shell::Servidor servidor;
  std::jthread servindo;
  shell::Segredo segredo{};
  std::string prefixo, host;
};

TEST_F(TarefaAtualizar, LinhasDoPortalAteASaida) {
  fs::path marca = casa.caminho() / "iniciou";
  fs::path instalada = instalarEm(casa.caminho() / "opt", programaQueMarca(marca, "1.9"), "1.9");
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.1", 12)});
  portal.definir("/downloads/instalador_tv/baixar/linux",
                 {.Tipo = "application/zip", .Corpo = zipDoLinux(programaQueMarca(marca, "2.1"), "2.1")});

  auto saiu = std::make_shared<std::atomic<int>>(-1);
  update::Opcoes opcoes;
  opcoes.Sair = [saiu](int status) { *saiu = status; };
  fs::path exe = instalada / "bin" / "quorvanos-tv";
  opcoes.Trocar = [exe](const fs::path& zip) { return update::trocarNoLinux(zip, exe, plataforma::pastaDeDados()); };
  std::string id = tarefas.nova(
      segredo, [opcoes](const shell::Relatar& relatar) { return update::atualizarInstalador(relatar, opcoes); }, "");

  nlohmann::json esperado = {
      {"linhas",
       {"Baixando o instalador 2.1...", "Trocando o instalador 1.9 pelo 2.1. Ele fecha e abre de novo sozinho."}},
      {"fim", true},
      {"ok", true},
  };
  EXPECT_EQ(acompanhar(id), esperado);
  // The task is seen finished before the process is told to end.
  EXPECT_EQ(saiu->load(), -1);
  EXPECT_TRUE(esperarAte([&] { return saiu->load() == 0; }, 10s));
  EXPECT_EQ(ler(marca), "2.1 começou\n");
}

TEST_F(TarefaAtualizar, JaOMaisNovoTerminaComNaoDeu) {
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("1.9", 10)});
  update::Opcoes opcoes;
  opcoes.Sair = [](int) { ADD_FAILURE() << "the process must not end"; };
  std::string id = tarefas.nova(
      segredo, [opcoes](const shell::Relatar& relatar) { return update::atualizarInstalador(relatar, opcoes); }, "");
  nlohmann::json esperado = {
      {"linhas", {"Não deu: este instalador já é o mais novo (1.9)"}},
      {"fim", true},
      {"ok", false},
  };
  EXPECT_EQ(acompanhar(id), esperado);
  EXPECT_EQ(portal.pedidos("/downloads/instalador_tv/baixar/linux"), 0);
}

}  // namespace
