// lerFichaRoku against fake Roku remote-control servers on 127.0.5.x.
#include <gtest/gtest.h>

#include <chrono>

#include "discovery/classificar.h"
#include "tests/fakes/aparelho.h"

namespace qrv::discovery {
namespace {

using namespace std::chrono_literals;

// One table covers the ways a read can end, then the requests the fakes recorded show what was
// really sent.
TEST(LerFichaRoku, RespostasDaRoku) {
  auto pronta = fakes::criarAparelho("roku@127.0.5.1,pronta,sem-ssdp");
  // ficha=403 makes the fake answer with that status, and ficha=0 below makes it answer with
  // something that is not XML.
  auto bloqueada = fakes::criarAparelho("roku@127.0.5.2,sem-ssdp,ficha=403");
  auto naoXML = fakes::criarAparelho("roku@127.0.5.3,sem-ssdp,ficha=0");
  // 127.0.5.4: nothing listens.
  fakes::aparelhoFalso desvio("127.0.5.5"), destino("127.0.5.6"), grande("127.0.5.7"), paraArquivo("127.0.0.121");
  fakes::respostaFalsa redireciona = fakes::respostaTexto(302, "");
  redireciona.Extras = {{"Location", "http://127.0.5.6:8060/query/device-info"}};
  desvio.http(8060).rota("GET", "/query/device-info", redireciona);
  destino.http(8060).rota("GET", "/query/device-info", fakes::respostaXML(fakes::fichaRoku({})));
  fakes::respostaFalsa paraFora = fakes::respostaTexto(302, "");
  paraFora.Extras = {{"Location", "file:///etc/hostname"}};
  paraArquivo.http(8060).rota("GET", "/query/device-info", paraFora);
  // The fields come after more than the 64 KiB that are read.
  grande.http(8060).rota("GET", "/query/device-info",
                         fakes::respostaXML("<device-info>" + std::string(70 * 1024, ' ') +
                                            "<vendor-name>TCL</vendor-name></device-info>"));

  struct Caso {
    const char* nome;
    std::string ip;
    // Decides the branch below: a value means the read must succeed with that brand, nullopt that
    // it must fail.
    std::optional<std::string> marca;  // of the record read
    std::string erro;                  // part of the error text otherwise
  };
  // The 64 KiB row pads with 70 x 1024 = 71680 spaces, past the 65536 that are read. The closing
  // tag is lost, so the result must be an XML error and not a record with an empty brand. The row
  // with a port, a path and # must be turned down as an address, since in a URL everything after #
  // is a fragment and the intended port and path would be lost.
  const Caso casos[] = {
      {"device info read", "127.0.5.1", "TCL", ""},
      {"status other than 200", "127.0.5.2", std::nullopt, "a Roku respondeu 403"},
      {"answer that is not XML", "127.0.5.3", std::nullopt, "XML"},
      {"nothing listening", "127.0.5.4", std::nullopt, "recusou a conexão"},
      {"redirect is followed", "127.0.5.5", "TCL", ""},
      {"redirect to a file is refused", "127.0.0.121", std::nullopt, ""},
      {"body cut at 64 KiB", "127.0.5.7", std::nullopt, "XML"},
      {"not an IPv4 address", "127.0.5.1:8060/x#", std::nullopt, "inválido"},
      {"host name", "localhost", std::nullopt, "inválido"},
  };
  for (const auto& caso : casos) {
    auto lida = lerFichaRoku(caso.ip);
    if (caso.marca) {
      // Must stop here on failure: the next line reads the record, which does not exist when the
      // read failed.
      ASSERT_TRUE(lida.has_value()) << caso.nome << ": " << lida.error().texto;
      EXPECT_EQ(lida->Marca, *caso.marca) << caso.nome;
    } else {
      ASSERT_FALSE(lida.has_value()) << caso.nome;
      EXPECT_NE(lida.error().texto.find(caso.erro), std::string::npos) << caso.nome << ": " << lida.error().texto;
    }
  }
  EXPECT_EQ(destino.http(8060).pedidos().size(), 1u) << "the redirect target is asked once";
  auto pedidos = pronta->http(8060).pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].Metodo, "GET");
  EXPECT_EQ(pedidos[0].Caminho, "/query/device-info");
  auto lida = lerFichaRoku("127.0.5.1");
  ASSERT_TRUE(lida.has_value());
  EXPECT_EQ(lida->Nome, "Sala");
  EXPECT_EQ(lida->Modelo, "43S5200");
  // These flags are kept as the text the Roku sent, not as booleans.
  EXPECT_EQ(lida->Desenvolvdr, "true");
  EXPECT_EQ(lida->Tv, "true");
}

TEST(LerFichaRoku, RokuLentaEsgotaOLimite) {
  fakes::aparelhoFalso lenta("127.0.5.8");
  fakes::respostaFalsa resposta = fakes::respostaXML(fakes::fichaRoku({}));
  // A hundred times the 300 ms limit passed below, so an answer cannot arrive in time.
  resposta.Atraso = 30s;
  lenta.http(8060).rota("GET", "/query/device-info", resposta);
  // steady_clock, so a change of the system's time cannot distort the measurement.
  auto inicio = std::chrono::steady_clock::now();
  auto lida = lerFichaRoku("127.0.5.8", 300ms);
  auto passou = std::chrono::steady_clock::now() - inicio;
  EXPECT_FALSE(lida.has_value());
  // 5 s is loose enough for a busy machine and still far from the 30 s a full wait would take.
  EXPECT_LT(passou, 5s) << "the request must end at its limit, not when the Roku answers";
}

}  // namespace
}  // namespace qrv::discovery
