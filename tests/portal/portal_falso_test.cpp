// The fake portal as the page and end-to-end tests use it: a separate process.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/http.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

using namespace std::chrono_literals;

http::Resposta obter(const std::string& endereco) {
  http::Pedido pedido;
  pedido.Endereco = endereco;
  pedido.Limite = 5s;
  auto resposta = http::obter(pedido);
  EXPECT_TRUE(resposta) << endereco;
  return resposta ? *resposta : http::Resposta{};
}

TEST(PortalFalsoComoProcesso, ServeOQuePedemAsOpcoes) {
  Processo processo({QRV_FAKE_PORTAL, "--instalador", "11:2.0", "--catalogo-json",
                     R"({"apps":[{"chave":"x","baixar":"$PORTAL/p"}]})", "--status",
                     "/downloads/tv/versao.json=500"},
                    {});
  auto base = processo.linha(10s);
  ASSERT_TRUE(base && base->starts_with("http://127.0.0.1:")) << base.value_or("(nada)");

  ::setenv("QRV_PORTAL", base->c_str(), 1);
  auto apps = portal::appsDaTV();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].Baixar, *base + "/p");
  auto instalador = portal::versaoNoPortal("instalador_tv");
  ASSERT_TRUE(instalador);
  EXPECT_EQ(instalador->Numero, 11);
  EXPECT_FALSE(portal::versaoNoPortal("tv"));
  ::unsetenv("QRV_PORTAL");

  EXPECT_TRUE(obter(*base + "/uploads/quorvanos-na-tv-lg.ipk").Corpo.starts_with("!<arch>\n"));
  EXPECT_TRUE(obter(*base + "/downloads/tv/baixar").Corpo.starts_with("PK"));
  EXPECT_EQ(obter(*base + "/nada").Status, 404);

  ::kill(processo.pid(), SIGTERM);
  EXPECT_EQ(processo.esperarFim(10s), 0);
}

TEST(PortalFalsoComoProcesso, OpcaoErradaTerminaComStatus2) {
  const std::vector<std::string> casos[] = {
      {"--inventada", "1"},
      {"--instalador", "11abc:2.0"},
      {"--instalador", ""},
      {"--status", "/x=5OO"},
      {"--status", "/x=42"},
      {"--status", "/x="},
  };
  for (const auto& caso : casos) {
    std::vector<std::string> argumentos{QRV_FAKE_PORTAL};
    argumentos.insert(argumentos.end(), caso.begin(), caso.end());
    Processo processo(argumentos, {});
    EXPECT_EQ(processo.esperarFim(10s), 2) << caso[0] << " " << caso[1];
  }
}

}  // namespace
}  // namespace qrv::teste
