#include "portal/catalogo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fios.h"
#include "portal/lerjson.h"
#include "portal/portal.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

using portal::appDaTV;
using portal::appsDaTV;
using portal::escolhidos;
using namespace std::chrono_literals;

class Catalogo : public ComPortalFalso {
 protected:
  void servirCatalogo(const std::string& corpo) { falso.definir("/downloads/apps-da-tv.json", {.Corpo = corpo}); }
};

std::vector<std::string> chavesDe(const std::vector<appDaTV>& apps) {
  std::vector<std::string> chaves;
  for (const auto& app : apps) chaves.push_back(app.Chave);
  return chaves;
}

std::string aninhado(size_t niveis) { return std::string(niveis, '[') + std::string(niveis, ']'); }

TEST_F(Catalogo, LeOCatalogoDoPortalNaOrdemDele) {
  auto apps = appsDaTV();
  ASSERT_EQ(chavesDe(apps), (std::vector<std::string>{"tv", "pequenos", "fila"}));
  const appDaTV& fila = apps[2];
  EXPECT_EQ(fila.Nome, "Quorvanos Fila");
  EXPECT_EQ(fila.Pacote, "br.com.bravelume.fila");
  EXPECT_EQ(fila.Versao, "2.0.3");
  EXPECT_EQ(fila.Numero, 203);
  EXPECT_EQ(fila.Cor, "#0e9f6e");
  EXPECT_EQ(fila.Icone, falso.endereco() + "/icones/fila.svg");
  EXPECT_EQ(fila.Baixar, falso.endereco() + "/downloads/fila/baixar");
  EXPECT_EQ(fila.Dica, "abra o app e escolha o guichê.");
  EXPECT_TRUE(fila.LG);
  EXPECT_EQ(fila.Ipk, falso.endereco() + "/uploads/quorvanos-fila-lg.ipk");
  EXPECT_FALSE(apps[1].LG);
}

TEST_F(Catalogo, EntradaEmbutida) {
  appDaTV esperado;
  esperado.Chave = "tv";
  esperado.Nome = "Quorvanos na TV";
  esperado.Pacote = "br.com.bravelume.tv";
  esperado.Baixar = falso.endereco() + "/downloads/tv/baixar";
  esperado.LG = true;
  esperado.Ipk = falso.endereco() + "/uploads/quorvanos-na-tv-lg.ipk";
  esperado.Dica = "na TV aparece um código: no PDV, em Exibir na TV, escreva o código para ativar.";
  esperado.Embutido = true;
  EXPECT_EQ(portal::appEmbutido(), esperado);
}

TEST_F(Catalogo, QualquerFalhaDoPortalDaAEntradaEmbutida) {
  struct Caso {
    const char* nome;
    RespostaFalsa resposta;
  };
  const Caso casos[] = {
      {"status 404", {.Status = 404, .Corpo = "{\"apps\":[{\"chave\":\"x\"}]}"}},
      {"status 500", {.Status = 500, .Corpo = "erro"}},
      {"não é JSON", {.Tipo = "text/html", .Corpo = "<html><body>manutenção</body></html>"}},
      {"corpo vazio", {.Corpo = ""}},
      {"lista vazia", {.Corpo = R"({"apps":[]})"}},
      {"lista nula", {.Corpo = R"({"apps":null})"}},
      {"sem a chave apps", {.Corpo = R"({"outra":[{"chave":"x"}]})"}},
      {"apps não é lista", {.Corpo = R"({"apps":{"chave":"x"}})"}},
      {"documento é lista", {.Corpo = R"([{"chave":"x"}])"}},
      {"campo de tipo errado", {.Corpo = R"({"apps":[{"chave":"x","numero":"12"}]})"}},
      {"lg em texto", {.Corpo = R"({"apps":[{"chave":"x","lg":"sim"}]})"}},
      {"numero com fração", {.Corpo = R"({"apps":[{"chave":"x","numero":1.5}]})"}},
      {"numero grande demais", {.Corpo = R"({"apps":[{"chave":"x","numero":18446744073709551615}]})"}},
      {"aninhado demais", {.Corpo = R"({"apps":[{"chave":"x","extra":)" + aninhado(200) + "}]}"}},
      {"aninhamento hostil", {.Corpo = aninhado(100000)}},
      {"documento enorme",
       {.Corpo = R"({"apps":[{"chave":"x","resumo":")" + std::string(portal::kTetoJSON, 'a') + "\"}]}"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    falso.definir("/downloads/apps-da-tv.json", caso.resposta);
    EXPECT_EQ(appsDaTV(), std::vector<appDaTV>{portal::appEmbutido()});
  }
}

TEST_F(Catalogo, PortalForaDoArDaAEntradaEmbutida) {
  PortaFechada fechada;
  apontarPara(fechada.endereco());
  auto apps = appsDaTV();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], portal::appEmbutido());
  EXPECT_EQ(apps[0].Baixar, fechada.endereco() + "/downloads/tv/baixar");
}

// Requests that arrive while the catalogue is being read share that read; once it has ended, the
// next request reads the portal again.
TEST_F(Catalogo, PedidosDuranteALeituraDividemNadaFicaGuardado) {
  std::string corpo = R"({"apps":[{"chave":"tv","nome":"Primeiro"}]})";
  corpo += std::string(8 * 1024, ' ');
  falso.definir("/downloads/apps-da-tv.json", {.Corpo = corpo, .Pedaco = 1024, .Pausa = 100ms});
  std::vector<std::vector<appDaTV>> lidos(3);
  {
    std::vector<FioUnido> fios;
    fios.emplace_back([&] { lidos[0] = appsDaTV(); });
    ASSERT_TRUE(esperarAte([&] { return falso.pedidos("/downloads/apps-da-tv.json") == 1; }));
    fios.emplace_back([&] { lidos[1] = appsDaTV(); });
    fios.emplace_back([&] { lidos[2] = escolhidos({"tv"}); });
  }
  EXPECT_EQ(falso.pedidos("/downloads/apps-da-tv.json"), 1);
  for (const auto& apps : lidos) {
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].Nome, "Primeiro");
  }

  servirCatalogo(R"({"apps":[{"chave":"tv","nome":"Segundo"}]})");
  auto depois = appsDaTV();
  EXPECT_EQ(falso.pedidos("/downloads/apps-da-tv.json"), 2) << "a read that has ended is not kept";
  ASSERT_EQ(depois.size(), 1u);
  EXPECT_EQ(depois[0].Nome, "Segundo");
}

TEST_F(Catalogo, RegraDoQRV_APK) {
  const std::string outro = "http://127.0.0.1:1/outro.apk";
  const std::string catalogo = R"({"apps":[
    {"chave":"tv","baixar":"http://portal/tv.apk"},
    {"chave":"pequenos","baixar":"http://portal/pequenos.apk"},
    {"chave":"TV","baixar":"http://portal/TV.apk"},
    {"chave":"tv","baixar":""}]})";
  struct Caso {
    const char* nome;
    std::string apk;  // what start-up stored; empty: QRV_APK absent or empty
    bool doPortal;
    std::vector<std::string> baixar;
  };
  const std::string embutido = falso.endereco() + "/downloads/tv/baixar";
  const Caso casos[] = {
      {"sem QRV_APK", "", true,
       {"http://portal/tv.apk", "http://portal/pequenos.apk", "http://portal/TV.apk", ""}},
      {"QRV_APK igual ao embutido", embutido, true,
       {"http://portal/tv.apk", "http://portal/pequenos.apk", "http://portal/TV.apk", ""}},
      {"QRV_APK com outro endereço", outro, true, {outro, "http://portal/pequenos.apk", "http://portal/TV.apk", outro}},
      {"entrada embutida sem QRV_APK", "", false, {embutido}},
      {"entrada embutida com QRV_APK", outro, false, {outro}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    servirCatalogo(caso.doPortal ? catalogo : R"({"apps":[]})");
    portal::definirApkPadrao(caso.apk);
    std::vector<std::string> baixar;
    for (const auto& app : appsDaTV()) baixar.push_back(app.Baixar);
    EXPECT_EQ(baixar, caso.baixar);
  }
}

TEST_F(Catalogo, Escolhidos) {
  struct Caso {
    const char* nome;
    std::vector<std::string> chaves;
    std::vector<std::string> esperado;
  };
  const Caso casos[] = {
      {"nenhuma chave escolhe todos", {}, {"tv", "pequenos", "fila"}},
      {"ordem do catálogo", {"fila", "tv"}, {"tv", "fila"}},
      {"chave repetida uma vez só", {"tv", "tv", "tv"}, {"tv"}},
      {"chaves juntas por vírgula", {"fila,tv"}, {"tv", "fila"}},
      {"chave desconhecida ignorada", {"nada", "pequenos"}, {"pequenos"}},
      {"nenhuma conhecida", {"nada", "outra"}, {}},
      {"pedaço de chave não vale", {"t", "pequeno", "fila2"}, {}},
      {"letra maiúscula não vale", {"TV"}, {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(chavesDe(escolhidos(caso.chaves)), caso.esperado);
  }
}

TEST_F(Catalogo, EscolhidosSemPortalUsaAEntradaEmbutida) {
  PortaFechada fechada;
  apontarPara(fechada.endereco());
  EXPECT_EQ(chavesDe(escolhidos({"pequenos", "tv"})), std::vector<std::string>{"tv"});
  EXPECT_TRUE(escolhidos({"pequenos"}).empty());
}

// Hostile keys and packages stay in the catalogue as given; the installers refuse them.
TEST_F(Catalogo, EntradaComChaveHostilApareceMasNaoEUsavel) {
  servirCatalogo(R"({"apps":[{"chave":"../../.ssh/authorized_keys","pacote":"a; rm -rf ~"},
                             {"chave":"a/b","pacote":"ok.pacote"},{"chave":"tv","pacote":"br.com.bravelume.tv"}]})");
  auto apps = appsDaTV();
  ASSERT_EQ(chavesDe(apps), (std::vector<std::string>{"../../.ssh/authorized_keys", "a/b", "tv"}));
  EXPECT_FALSE(portal::textoUsavel(apps[0].Chave));
  EXPECT_FALSE(portal::textoUsavel(apps[0].Pacote));
  EXPECT_FALSE(portal::textoUsavel(apps[1].Chave));
  EXPECT_TRUE(portal::textoUsavel(apps[2].Chave) && portal::textoUsavel(apps[2].Pacote));
}

TEST(TextoUsavel, Casos) {
  struct Caso {
    std::string texto;
    bool usavel;
  };
  const Caso casos[] = {
      {"tv", true},           {"br.com.bravelume.tv", true}, {"app_2-b.C", true}, {"..", true},
      {"", false},            {"a/b", false},                {"a b", false},      {"a;b", false},
      {"a\\b", false},        {"ação", false},               {"a\nb", false},     {std::string("a\0b", 3), false},
      {"$(reboot)", false},   {"a'b", false},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(portal::textoUsavel(caso.texto), caso.usavel) << "texto: \"" << caso.texto << "\"";
  }
}

TEST(AppsEmJSON, TodasAsDozeChavesNaOrdemMesmoVazias) {
  appDaTV app;
  app.Chave = "tv";
  EXPECT_EQ(portal::appsEmJSON({app}),
            R"({"apps":[{"chave":"tv","nome":"","resumo":"","pacote":"","versao":"","numero":0,"cor":"",)"
            R"("icone":"","baixar":"","dica":"","lg":false,"ipk":""}]})");
  EXPECT_EQ(portal::appsEmJSON({}), R"({"apps":[]})");
}

// Only the built-in catalogue carries the marker; the portal's entries never do.
TEST_F(Catalogo, RespostaMarcaOCatalogoEmbutido) {
  PortaFechada fechada;
  apontarPara(fechada.endereco());
  auto embutido = nlohmann::json::parse(portal::appsEmJSON(appsDaTV()));
  EXPECT_EQ(embutido["embutido"], true);
  EXPECT_EQ(embutido["apps"].size(), 1u);
  EXPECT_EQ(embutido["apps"][0].size(), 12u);

  apontarPara(falso.endereco());
  falso.definir("/downloads/apps-da-tv.json", {.Corpo = R"({"apps":[{"chave":"tv","nome":"Quorvanos na TV"}]})"});
  auto doPortal = nlohmann::json::parse(portal::appsEmJSON(appsDaTV()));
  EXPECT_FALSE(doPortal.contains("embutido"));
  EXPECT_EQ(doPortal["apps"].size(), 1u);
}

TEST(AppsEmJSON, TextoDeForaNuncaQuebraAEscrita) {
  appDaTV app;
  app.Nome = "a\xff\xfe b";
  app.Resumo = "<b>&</b> \"aspas\"";
  std::string texto;
  ASSERT_NO_THROW(texto = portal::appsEmJSON({app}));
  auto lido = nlohmann::json::parse(texto);
  EXPECT_EQ(lido["apps"][0]["nome"], "a\xEF\xBF\xBD\xEF\xBF\xBD b");
  EXPECT_EQ(lido["apps"][0]["resumo"], "<b>&</b> \"aspas\"");
}

}  // namespace
}  // namespace qrv::teste
