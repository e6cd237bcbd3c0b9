// instalarRoku run as an install task, its progress read the way the page reads it: through
// "/api/andamento" of an in-process server, against a fake set on 127.0.0.118 and the fake portal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fios.h"
#include "base/http.h"
#include "roku/instalar.h"
#include "shell/api.h"
#include "tests/apoio/apoio.h"
#include "tests/fakes/aparelho.h"
#include "tests/portal/ambiente.h"

namespace qrv::roku {
namespace {

using namespace std::chrono_literals;

// Drives the real HTTP server over loopback on a thread of its own, so a test sees just what a
// page would get. Members die in reverse order: the serving thread's object goes before the server
// it runs, and the server before the task list and last-request clock whose addresses it was
// given.
class TarefaRoku : public teste::ComPortalFalso {
 protected:
  shell::UltimoPedido ultimo;
  shell::Tarefas tarefas;
  shell::Servidor servidor;
  qrv::FioUnido servindo;
  shell::Segredo segredo = shell::novoSegredo();
  std::string endereco, prefixo;

  void SetUp() override {
    ComPortalFalso::SetUp();
    ::setenv("HOME", pasta.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados").c_str(), 1);
    // The port is known only once the server listens, and the mounted context needs it in its
    // address, so the order is listen, mount, serve.
    auto porta = servidor.escutar();
    ASSERT_TRUE(porta) << porta.error().texto;
    endereco = "127.0.0.1:" + std::to_string(*porta);
    prefixo = "/" + shell::emHex(segredo);
    servidor.montar({.endereco = endereco, .prefixo = prefixo, .segredo = segredo, .ultimo = &ultimo, .tarefas = &tarefas});
    servindo = qrv::FioUnido([this] { servidor.servir(); });
    // Waits for the serving loop, so that no request or stop comes before it runs.
    ASSERT_TRUE(teste::esperarAte([&] { return servidor.rodando(); }));
  }
  void TearDown() override {
    servidor.parar();
    ComPortalFalso::TearDown();
  }

  // Polls the task's progress as the page does, until it reports its end.
  nlohmann::json andamento(const std::string& id) {
    // Keeps the latest parsed answer outside the lambda: if 30 seconds pass without "fim", the
    // caller gets the unfinished progress and its comparison shows how far the task went.
    nlohmann::json ultimaResposta;
    teste::esperarAte(
        [&] {
          // Host must equal the mounted address and X-Qrv must be 1, or the server answers 403 and
          // the poll runs out.
          http::Pedido pedido{.Endereco = "http://" + endereco + prefixo + "/api/andamento?id=" + id,
                              .Extras = {{"Host", endereco}, {"X-Qrv", "1"}}};
          auto r = http::obter(pedido);
          if (!r || r->Status != 200) return false;
          // Parsing with exceptions off turns a malformed body into a discarded value, which fails
          // is_object and leads to another poll.
          ultimaResposta = nlohmann::json::parse(r->Corpo, nullptr, false);
          return ultimaResposta.is_object() && ultimaResposta.value("fim", false);
        },
        30s);
    return ultimaResposta;
  }
};

TEST_F(TarefaRoku, InstalacaoComoTarefaVistaPeloAndamento) {
  const std::string senha = "Senha-Da-Sala-77";
  auto tv = fakes::criarAparelho("roku@127.0.0.118,sem-ssdp,pronta,dev=3.0.0,senha=" + senha);
  const std::string zip = teste::zipVazio();

  // The password is captured by value, so the task holds its own copy.
  shell::Trabalho trabalho = [senha](const shell::Relatar& relatar) { return instalarRoku("127.0.0.118", senha, relatar); };
  const std::string id = tarefas.nova(trabalho, "Pronto!");
  nlohmann::json resposta = andamento(id);

  // The whole object is compared, so an extra, lost or reordered line fails; dev=3.0.0 above
  // accounts for the version in the second line.
  const nlohmann::json esperado = {
      {"linhas",
       {"Roku encontrada: Sala TCL 43S5200", "Quorvanos na TV: na TV está a 3.0.0, vou trocar pela 3.2.1.",
        "Baixando o app para Roku...", "Mandando para a TV...",
        "A TV recebeu o app e terminou de instalar.",
        "Quorvanos na TV: na TV aparece um QR code: leia com o celular para ligar a TV à sua conta. O botão Home da "
        "Roku sai do app.",
        "Pronto!"}},
      {"fim", true},
      {"ok", true}};
  EXPECT_EQ(resposta, esperado);
  EXPECT_EQ(resposta.dump().find(senha), std::string::npos);

  auto ecp = tv->http(8060).pedidos();
  ASSERT_FALSE(ecp.empty());
  EXPECT_EQ(ecp.back().Metodo + " " + ecp.back().Caminho, "POST /launch/dev");
  bool chegou = false;
  // The upload may be any of the requests on port 80, so all their parts are searched.
  for (const auto& p : tv->http(80).pedidos()) {
    for (const auto& parte : p.Partes) chegou |= parte.Nome == "archive" && parte.Conteudo == zip;
  }
  EXPECT_TRUE(chegou) << "the portal's package must reach the set unchanged";
}

TEST_F(TarefaRoku, RecusaDaTVTerminaATarefaComOErro) {
  auto tv = fakes::criarAparelho("roku@127.0.0.119,sem-ssdp,pronta,senha=x,forma=shell");
  // A success message comes before the error here: receiving the bytes must not count as
  // installing them.
  fakes::instaladorRoku(*tv, {.Senha = "x",
                              .Forma = "shell",
                              .Mensagens = {{"success", "Application Received: 238558 bytes stored."},
                                            {"error", "Install Failure: Compilation Failed."}}});
  const std::string id = tarefas.nova(
      [](const shell::Relatar& relatar) { return instalarRoku("127.0.0.119", "x", relatar); }, "Pronto!");
  nlohmann::json resposta = andamento(id);
  // No dev= was given, so no version line is expected, and a failed task ends with the error in
  // place of "Pronto!".
  const nlohmann::json esperado = {
      {"linhas",
       {"Roku encontrada: Sala TCL 43S5200", "Baixando o app para Roku...", "Mandando para a TV...",
        "Não deu: a TV recusou a instalação: Install Failure: Compilation Failed."}},
      {"fim", true},
      {"ok", false}};
  EXPECT_EQ(resposta, esperado);
  for (const auto& p : tv->http(8060).pedidos()) EXPECT_NE(p.Caminho, "/launch/dev") << "a refused app is not started";
}

}  // namespace
}  // namespace qrv::roku
