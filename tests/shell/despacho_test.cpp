#include "shell/despacho.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/fios.h"
#include "lg/chave.h"
#include "tests/apoio/apoio.h"

using qrv::Resultado;
using qrv::portal::appDaTV;
using namespace qrv::shell;

namespace {

appDaTV app(std::string chave, bool lg = false, std::string ipk = "", std::string dica = "") {
  return {.Chave = chave, .Nome = "App " + chave, .Dica = dica, .LG = lg, .Ipk = ipk};
}

// Stand-in installers that note each call and fail for the keys they are told to.
struct Chamadas {
  std::vector<std::string> feitas;
  std::vector<std::string> falham;

  Instaladores instaladores() {
    Instaladores i;
    i.android = [this](const std::string& ip, const std::string& porta, const std::string& codigo,
                       const std::vector<appDaTV>& apps, const Relatar& relatar) -> Resultado<> {
      std::string chaves;
      for (const auto& a : apps) chaves += " " + a.Chave;
      feitas.push_back("android " + ip + " " + porta + " " + codigo + chaves);
      relatar("android rodou");
      if (!falham.empty()) return qrv::falha("a TV não aceitou a conexão");
      return {};
    };
    i.lg = [this](const std::string& ip, const std::string& senha, const Relatar&, const appDaTV& a) -> Resultado<> {
      feitas.push_back("lg " + ip + " " + senha + " " + a.Chave);
      if (std::ranges::find(falham, "chave") != falham.end()) return qrv::falha(qrv::lg::kErroSenha);
      if (std::ranges::find(falham, a.Chave) != falham.end()) return qrv::falha("a TV recusou");
      return {};
    };
    i.lgAoFim = [this](const std::string& ip, const Relatar& relatar) {
      feitas.push_back("lg fim " + ip);
      relatar("lg renovou");
    };
    i.roku = [this](const std::string& ip, const std::string& senha, const Relatar&) -> Resultado<> {
      feitas.push_back("roku " + ip + " " + senha);
      if (!falham.empty()) return qrv::falha("a senha não confere");
      return {};
    };
    return i;
  }
};

TEST(Despacho, CadaTipoChamaSeuInstaladorComAsLinhasEOErroCertos) {
  struct Caso {
    const char* nome;
    std::string tipo;
    std::vector<appDaTV> apps;
    std::vector<std::string> falham;
    std::vector<std::string> chamadas;
    std::vector<std::string> linhas;
    std::string erro;  // empty: success
  } casos[] = {
      {"android leva todos de uma vez", "android", {app("tv"), app("pequenos")}, {},
       {"android 10.0.0.2 37123 123456 tv pequenos"}, {"android rodou"}, ""},
      {"o erro do android passa igual", "android", {app("tv")}, {"x"},
       {"android 10.0.0.2 37123 123456 tv"}, {"android rodou"}, "a TV não aceitou a conexão"},
      {"roku só instala tv, sem linha para os outros", "roku", {app("pequenos"), app("tv")}, {},
       {"roku 10.0.0.2 s3nh@"}, {}, ""},
      {"o erro da roku passa igual", "roku", {app("tv")}, {"tv"}, {"roku 10.0.0.2 s3nh@"}, {}, "a senha não confere"},
      {"roku sem tv", "roku", {app("pequenos")}, {}, {}, {},
       "na Roku só o Quorvanos na TV tem versão: marque ele em O que instalar"},
      {"lg sem nenhum app com versão", "lg", {app("tv"), app("pequenos", true, "")}, {}, {},
       {"App tv: não tem versão para LG.", "App pequenos: não tem versão para LG."},
       "os apps escolhidos não têm versão para LG"},
      {"lg: o primeiro falha, o segundo instala", "lg", {app("tv", true, "/a.ipk"), app("pequenos", true, "/b.ipk", "abra pelo menu")},
       {"tv"}, {"lg 10.0.0.2 s3nh@ tv", "lg 10.0.0.2 s3nh@ pequenos", "lg fim 10.0.0.2"},
       {"App tv: a TV recusou", "App pequenos: abra pelo menu", "lg renovou"}, "não instalei: App tv"},
      {"lg: todos falham, nomes juntos", "lg", {app("tv", true, "/a.ipk"), app("fila"), app("pequenos", true, "/b.ipk")},
       {"tv", "pequenos"}, {"lg 10.0.0.2 s3nh@ tv", "lg 10.0.0.2 s3nh@ pequenos", "lg fim 10.0.0.2"},
       {"App tv: a TV recusou", "App fila: não tem versão para LG.", "App pequenos: a TV recusou", "lg renovou"},
       "não instalei: App tv, App pequenos"},
      // The set's key is refused: no other app is tried, and the cause is the error.
      {"lg: senha recusada termina com a causa", "lg", {app("tv", true, "/a.ipk"), app("pequenos", true, "/b.ipk")},
       {"chave"}, {"lg 10.0.0.2 s3nh@ tv"}, {}, qrv::lg::kErroSenha},
      {"lg: todos instalados, dica só de quem tem", "lg", {app("tv", true, "/a.ipk", "veja o QR code"), app("pequenos", true, "/b.ipk")},
       {}, {"lg 10.0.0.2 s3nh@ tv", "lg 10.0.0.2 s3nh@ pequenos", "lg fim 10.0.0.2"},
       {"App tv: veja o QR code", "lg renovou"}, ""},
  };
  for (auto& caso : casos) {
    Chamadas chamadas{.falham = caso.falham};
    pedidoDeInstalacao pedido{.IP = "10.0.0.2", .Tipo = caso.tipo, .Senha = "s3nh@", .Porta = "37123", .Codigo = "123456"};
    std::vector<std::string> linhas;
    auto trabalho = trabalhoDeInstalacao(pedido, caso.apps, chamadas.instaladores());
    auto resultado = trabalho([&](const std::string& linha) { linhas.push_back(linha); });
    EXPECT_EQ(chamadas.feitas, caso.chamadas) << caso.nome;
    EXPECT_EQ(linhas, caso.linhas) << caso.nome;
    EXPECT_EQ(resultado ? "" : resultado.error().texto, caso.erro) << caso.nome;
  }
}

// Two tabs installing on the same set take turns; another set does not wait for them.
TEST(Despacho, UmaInstalacaoPorTVDeCadaVez) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::vector<std::string> eventos;
  std::atomic<bool> soltar{false};
  auto anotar = [&](const std::string& e) {
    std::lock_guard trava(mu);
    eventos.push_back(e);
  };
  auto visto = [&](const std::string& e) {
    std::lock_guard trava(mu);
    return std::ranges::find(eventos, e) != eventos.end();
  };
  Instaladores instaladores;
  instaladores.roku = [&](const std::string& ip, const std::string& senha, const Relatar&) -> Resultado<> {
    anotar("começa " + ip + " " + senha);
    // The first install on 10.0.0.2 holds the set until the test lets it go.
    if (senha == "primeira") qrv::teste::esperarAte([&] { return soltar.load(); }, 10s);
    anotar("termina " + ip + " " + senha);
    return {};
  };
  auto trabalho = [&](const std::string& ip, const std::string& senha) {
    pedidoDeInstalacao pedido{.IP = ip, .Tipo = "roku", .Senha = senha, .Porta = "", .Codigo = ""};
    return trabalhoDeInstalacao(pedido, {app("tv")}, instaladores);
  };
  std::vector<std::string> linhasDaSegunda, linhasDaOutra;
  {
    qrv::FioUnido primeira([&] { (void)trabalho("10.0.0.2", "primeira")([](const std::string&) {}); });
    ASSERT_TRUE(qrv::teste::esperarAte([&] { return visto("começa 10.0.0.2 primeira"); }, 10s));
    qrv::FioUnido segunda([&] {
      (void)trabalho("10.0.0.2", "segunda")([&](const std::string& l) { linhasDaSegunda.push_back(l); });
    });
    qrv::FioUnido outra([&] {
      (void)trabalho("10.0.0.3", "outra")([&](const std::string& l) { linhasDaOutra.push_back(l); });
    });
    EXPECT_TRUE(qrv::teste::esperarAte([&] { return visto("termina 10.0.0.3 outra"); }, 10s))
        << "another set runs meanwhile";
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(visto("começa 10.0.0.2 segunda")) << "the same set waits for the first install";
    soltar = true;
  }
  std::vector<std::string> daTV2;
  for (const auto& e : eventos) {
    if (e.find("10.0.0.2") != std::string::npos) daTV2.push_back(e);
  }
  EXPECT_EQ(daTV2, (std::vector<std::string>{"começa 10.0.0.2 primeira", "termina 10.0.0.2 primeira",
                                              "começa 10.0.0.2 segunda", "termina 10.0.0.2 segunda"}));
  EXPECT_EQ(linhasDaSegunda, std::vector<std::string>{
                                 "Outra instalação já está em andamento nesta TV; esta começa quando ela terminar..."});
  EXPECT_TRUE(linhasDaOutra.empty());
}

}  // namespace
