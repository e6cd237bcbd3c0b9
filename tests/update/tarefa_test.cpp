// The self-update run as a task of the program's web server, its lines read through
// "/api/andamento" as the page reads them.
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "base/plataforma.h"
#include "tests/apoio/api_de_tarefas.h"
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
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no task is posted to a
    // server that did not come up.
    ASSERT_TRUE(api.pronta());
  }

  ApiDeTarefas api;
};

TEST_F(TarefaAtualizar, LinhasDoPortalAteASaida) {
  fs::path marca = casa.caminho() / "iniciou";
  fs::path instalada = instalarEm(casa.caminho() / "opt", programaQueMarca(marca, "1.9"), "1.9");
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.1", 12)});
  portal.definir("/downloads/instalador_tv/baixar/linux",
                 {.Tipo = "application/zip", .Corpo = zipDoLinux(programaQueMarca(marca, "2.1"), "2.1")});

  // Shared with the callback by value, so it stays alive even if the task calls Sair after the
  // test has returned early. It starts at -1 because 0 is the status awaited below.
  auto saiu = std::make_shared<std::atomic<int>>(-1);
  update::Opcoes opcoes;
  // Takes the place of ending the process, which would otherwise take the test program down with
  // it.
  opcoes.Sair = [saiu](int status) { *saiu = status; };
  fs::path exe = instalada / "bin" / "quorvanos-tv";
  opcoes.Executavel = exe;
  std::string id =
      api.nova([opcoes](const shell::Relatar& relatar) { return update::atualizarInstalador(relatar, opcoes); }, "");

  nlohmann::json esperado = {
      {"linhas",
       {"Baixando o instalador 2.1...", "Trocando o instalador 1.9 pelo 2.1. Ele fecha e abre de novo sozinho."}},
      {"fim", true},
      {"ok", true},
  };
  EXPECT_EQ(api.acompanhar(id, 20s), esperado);
  // The task is seen finished before the process is told to end.
  EXPECT_EQ(saiu->load(), -1);
  EXPECT_TRUE(esperarAte([&] { return saiu->load() == 0; }, 10s));
  // The exact content shows that the new copy was started once and the old 1.9 was not started at
  // all, since either would have added a line.
  EXPECT_EQ(ler(marca), "2.1 começou\n");
}

TEST_F(TarefaAtualizar, JaOMaisNovoTerminaComNaoDeu) {
  // The portal offers the version already running, so the task has to stop at the comparison.
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("1.9", 10)});
  update::Opcoes opcoes;
  opcoes.Sair = [](int) { ADD_FAILURE() << "the process must not end"; };
  std::string id =
      api.nova([opcoes](const shell::Relatar& relatar) { return update::atualizarInstalador(relatar, opcoes); }, "");
  nlohmann::json esperado = {
      {"linhas", {"Não deu: este instalador já é o mais novo (1.9)"}},
      {"fim", true},
      {"ok", false},
  };
  EXPECT_EQ(api.acompanhar(id, 20s), esperado);
  // The refusal must come from versao.json alone, without fetching the archive first.
  EXPECT_EQ(portal.pedidos("/downloads/instalador_tv/baixar/linux"), 0);
}

}  // namespace
