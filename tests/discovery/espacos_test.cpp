// The search on networks shaped like real ones, each in namespaces of the test's own: a computer
// whose default route leaves by a VPN, a container runtime's bridge with no cable, a television
// behind a veth pair.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "discovery/procurar.h"
#include "discovery/redes.h"
#include "tests/apoio/apoio.h"
#include "tests/discovery/espacos.h"
#include "tests/discovery/imprimir.h"
#include "tests/fakes/aparelho.h"

namespace qrv::discovery {
namespace {

using namespace std::chrono_literals;
using teste::Espaco;

const limitesDaBusca kCurtos{.Sonda = kLimiteDaSonda,
                             .EmVoo = kSondasEmVoo,
                             .SSDP = {.Escuta = 2000ms, .Descricao = 1500ms, .Teto = kTetoDaDescricao},
                             .Ficha = 1000ms};

// A fake LG set on `endereco` inside `tv`, hearing searches on its cable.
struct TVNoEspaco {
  TVNoEspaco(const Espaco& tv, const std::string& endereco) : grupo(tv, endereco) {
    tv.dentro([&] { aparelho = fakes::criarAparelho("lg@" + endereco); });
  }
  teste::MembroDoGrupo grupo;
  std::unique_ptr<fakes::aparelhoFalso> aparelho;
};

const TV* acharTV(const std::vector<TV>& tvs, const std::string& ip) {
  for (const auto& tv : tvs) {
    if (tv.IP == ip) return &tv;
  }
  return nullptr;
}

TEST(RedesReais, TVDaLANComARotaPadraoNaVPN) {
  Espaco computador("pc"), casa("tv"), empresa("vpn");
  teste::ligar(computador, "lan0", "10.77.1.1/28", casa, "eth0", "10.77.1.2/28");
  teste::ligar(computador, "vpn0", "10.77.2.1/28", empresa, "tun0", "10.77.2.2/28");
  computador.ip({"route", "add", "default", "via", "10.77.2.2", "dev", "vpn0"});
  TVNoEspaco sala(casa, "10.77.1.2");

  resultadoDaBusca busca;
  computador.dentro([&] { busca = buscarTVs(kCurtos); });
  const TV* achada = acharTV(busca.TVs, "10.77.1.2");
  ASSERT_NE(achada, nullptr) << ::testing::PrintToString(busca.TVs);
  EXPECT_EQ(achada->Nome, "[LG] webOS TV OLED55C1PSA") << "the search must reach the LAN, not only the default route";
  EXPECT_EQ(achada->Marca, "LG Electronics");
  EXPECT_EQ(achada->Portas, (std::vector{3000, 3001}));
}

TEST(RedesReais, PonteSemCaboFicaForaDaBusca) {
  Espaco computador("pc"), casa("tv");
  teste::ligar(computador, "lan0", "10.77.3.1/28", casa, "eth0", "10.77.3.2/28");
  // What a container runtime leaves behind once its containers stop: a bridge that is up and whose
  // last port is gone, so without a carrier (recent kernels give a bridge that never had a port
  // a carrier of its own).
  computador.ip({"link", "add", "br0", "type", "bridge"});
  computador.ip({"addr", "add", "172.17.0.1/16", "dev", "br0"});
  computador.ip({"link", "set", "br0", "up"});
  computador.ip({"link", "add", "veth9", "type", "veth", "peer", "name", "veth9b"});
  computador.ip({"link", "set", "veth9", "master", "br0"});
  computador.ip({"link", "set", "veth9", "up"});
  computador.ip({"link", "del", "veth9"});
  // The kernel reports the lost carrier a moment later.
  bool semPortadora = false;
  computador.dentro([&] {
    semPortadora = teste::esperarAte([] {
      for (const auto& i : interfacesDoSistema()) {
        if (i.Nome == "br0") return i.Ativa && !i.Ligada;
      }
      return false;
    });
  });
  ASSERT_TRUE(semPortadora) << "br0 should be up without a carrier";
  TVNoEspaco sala(casa, "10.77.3.2");

  std::vector<std::string> enderecos;
  resultadoDaBusca busca;
  computador.dentro([&] {
    enderecos = redesLocais();
    busca = buscarTVs(kCurtos);
  });
  auto lan = enderecosDaRede("10.77.3.0/28");
  std::erase(lan, "10.77.3.1");   // this computer
  std::erase(lan, "10.77.3.15");  // the LAN's broadcast
  EXPECT_EQ(enderecos, lan) << "only the LAN's own addresses, none of the bridge's 172.17.0.0/16";
  const TV* achada = acharTV(busca.TVs, "10.77.3.2");
  ASSERT_NE(achada, nullptr) << ::testing::PrintToString(busca.TVs);
  EXPECT_EQ(achada->Nome, "[LG] webOS TV OLED55C1PSA");
}

}  // namespace
}  // namespace qrv::discovery
