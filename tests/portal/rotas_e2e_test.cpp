// The built installer's catalogue and versions routes, against the fake portal and without one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

using namespace std::chrono_literals;

http::Resposta pedir(const Instalador& instalador, const std::string& rota, std::chrono::milliseconds limite = 10s) {
  http::Pedido pedido;
  pedido.Endereco = instalador.pagina() + rota;  // curl sends Host: 127.0.0.1:PORT, as the page does
  pedido.Extras = {{"X-Qrv", "1"}};
  pedido.Limite = limite;
  auto resposta = http::obter(pedido);
  EXPECT_TRUE(resposta) << rota << ": " << (resposta ? "" : resposta.error().texto);
  return resposta ? *resposta : http::Resposta{};
}

nlohmann::ordered_json documento(const http::Resposta& resposta) {
  EXPECT_EQ(resposta.Status, 200);
  EXPECT_EQ(resposta.cabecalho("Content-Type"), "application/json");
  EXPECT_TRUE(resposta.Corpo.ends_with("\n"));
  return nlohmann::ordered_json::parse(resposta.Corpo, nullptr, false);
}

std::vector<std::string> chavesDoApp(const nlohmann::ordered_json& app) {
  std::vector<std::string> chaves;
  for (const auto& [chave, valor] : app.items()) chaves.push_back(chave);
  return chaves;
}

const std::vector<std::string> kDozeChaves = {"chave",  "nome",  "resumo", "pacote", "versao", "numero",
                                              "cor",    "icone", "baixar", "dica",   "lg",     "ipk"};

TEST(RotasDoPortal, CatalogoEVersoesDoPortalFalso) {
  PortalFalso falso;
  const std::string apk = "http://127.0.0.1:1/outro.apk";
  Instalador instalador({{"QRV_PORTAL", falso.endereco()}, {"QRV_APK", apk}});

  auto apps = documento(pedir(instalador, "api/apps"));
  ASSERT_TRUE(apps.contains("apps") && apps["apps"].size() == 3) << apps.dump();
  std::vector<std::string> chaves;
  for (const auto& app : apps["apps"]) {
    chaves.push_back(app["chave"]);
    EXPECT_EQ(chavesDoApp(app), kDozeChaves) << app.dump();
  }
  EXPECT_EQ(chaves, (std::vector<std::string>{"tv", "pequenos", "fila"}));
  EXPECT_EQ(apps["apps"][0]["baixar"], apk);
  EXPECT_EQ(apps["apps"][1]["baixar"], falso.endereco() + "/downloads/pequenos/baixar");
  EXPECT_EQ(apps["apps"][2]["numero"], 203);

  auto versoes = documento(pedir(instalador, "api/versoes"));
  EXPECT_EQ(versoes, nlohmann::ordered_json::parse(R"J({"instalador":"1.9","nova":"","publicada":"1.9",
      "android":"3.2.1","lg":"3.2","roku":"3.2 (Roku)"})J"));

  // Nothing is cached: the next requests see what the portal publishes now.
  falso.definir("/downloads/instalador_tv/versao.json", {.Corpo = R"({"versao":"2.0","numero":11})"});
  falso.definir("/downloads/apps-da-tv.json", {.Corpo = R"({"apps":[{"chave":"x","resumo":"<b>&"}]})"});
  EXPECT_EQ(documento(pedir(instalador, "api/versoes"))["nova"], "2.0");
  auto resposta = pedir(instalador, "api/apps");
  EXPECT_NE(resposta.Corpo.find(R"("resumo":"\u003cb\u003e\u0026")"), std::string::npos) << resposta.Corpo;
}

TEST(RotasDoPortal, PortalFechadoDaAEntradaEmbutidaESoAVersaoDoInstalador) {
  PortaFechada fechada;
  Instalador instalador({{"QRV_PORTAL", fechada.endereco()}});
  auto apps = documento(pedir(instalador, "api/apps"));
  ASSERT_EQ(apps["apps"].size(), 1u) << apps.dump();
  EXPECT_EQ(apps["apps"][0]["chave"], "tv");
  EXPECT_EQ(apps["apps"][0]["baixar"], fechada.endereco() + "/downloads/tv/baixar");
  EXPECT_EQ(documento(pedir(instalador, "api/versoes")),
            nlohmann::ordered_json::parse(R"({"instalador":"1.9","nova":""})"));
}

TEST(RotasDoPortal, PortalMudoDaAEntradaEmbutidaEmCercaDeOitoSegundos) {
  PortaMuda muda;
  Instalador instalador({{"QRV_PORTAL", muda.endereco()}});
  auto inicio = std::chrono::steady_clock::now();
  auto apps = documento(pedir(instalador, "api/apps", 30s));
  auto passou = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(passou, 7s);
  EXPECT_LE(passou, 12s);
  ASSERT_EQ(apps["apps"].size(), 1u) << apps.dump();
  EXPECT_EQ(apps["apps"][0]["chave"], "tv");
  EXPECT_EQ(apps["apps"][0]["nome"], "Quorvanos na TV");
}

}  // namespace
}  // namespace qrv::teste
