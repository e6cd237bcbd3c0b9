// The built program's discovery route, end to end, against fake devices on 127.0.10.x.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "apoio.h"
#include "base/http.h"
#include "tests/fakes/aparelho.h"

namespace {

using namespace std::chrono_literals;

TEST(RotaProcurar, RespondeComAsTVsDaRede) {
  auto roku = qrv::fakes::criarAparelho("roku@127.0.10.5,pronta,nome=Sala");
  auto lg = qrv::fakes::criarAparelho("lg@127.0.10.6");
  auto roteador = qrv::fakes::criarAparelho("roteador@127.0.10.7");
  qrv::teste::Instalador instalador(std::map<std::string, std::string>{{"QRV_REDE", "127.0.10.0/28"}});

  qrv::http::Pedido pedido;
  pedido.Endereco = instalador.pagina() + "api/procurar";
  pedido.Extras = {{"X-Qrv", "1"}, {"Content-Type", "application/json"}};
  pedido.Limite = 60s;
  auto resposta = qrv::http::postar(pedido, "{}");
  ASSERT_TRUE(resposta.has_value()) << resposta.error().texto;
  EXPECT_EQ(resposta->Status, 200);
  EXPECT_EQ(resposta->cabecalho("Content-Type"), "application/json");

  // Each television as one object with its keys in order; the router is not among them.
  EXPECT_NE(resposta->Corpo.find(R"({"ip":"127.0.10.5","nome":"Sala","marca":"TCL Roku TV","modelo":"43S5200",)"
                                 R"("tipo":"roku","pronta":true,"portas":[8060]})"),
            std::string::npos)
      << resposta->Corpo;
  EXPECT_NE(resposta->Corpo.find(R"({"ip":"127.0.10.6","nome":"[LG] webOS TV OLED55C1PSA","marca":"LG Electronics",)"
                                 R"("modelo":"LG TV","tipo":"lg","pronta":false,"portas":[3000,3001]})"),
            std::string::npos)
      << resposta->Corpo;
  EXPECT_EQ(resposta->Corpo.find("127.0.10.7"), std::string::npos) << resposta->Corpo;

  auto documento = nlohmann::json::parse(resposta->Corpo, nullptr, false);
  ASSERT_FALSE(documento.is_discarded()) << resposta->Corpo;
  ASSERT_TRUE(documento["tvs"].is_array());
  std::vector<std::string> nossas;
  for (const auto& tv : documento["tvs"]) {
    std::string ip = tv["ip"];
    if (ip.starts_with("127.0.10.")) nossas.push_back(ip);
  }
  EXPECT_EQ(nossas, (std::vector<std::string>{"127.0.10.5", "127.0.10.6"}));

  pedido.Endereco = instalador.pagina() + "api/fechar";
  pedido.Limite = 5s;
  ASSERT_TRUE(qrv::http::postar(pedido, "{}").has_value());
  EXPECT_EQ(instalador.processo().esperarFim(10s), 0);
}

}  // namespace
