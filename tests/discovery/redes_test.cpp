#include "discovery/redes.h"

#include <gtest/gtest.h>

#include <set>

namespace qrv::discovery {
namespace {

using Lista = std::vector<std::string>;

// prefixo + de..ate, without the octets in `sem`.
Lista faixa(const std::string& prefixo, int de, int ate, std::set<int> sem = {}) {
  Lista saida;
  for (int i = de; i <= ate; ++i) {
    if (!sem.contains(i)) saida.push_back(prefixo + std::to_string(i));
  }
  return saida;
}

Lista juntar(std::initializer_list<Lista> partes) {
  Lista saida;
  for (const auto& parte : partes) saida.insert(saida.end(), parte.begin(), parte.end());
  return saida;
}

interfaceDeRede ativa(std::string nome, std::vector<enderecoDeInterface> enderecos) {
  return {.Nome = std::move(nome), .Ativa = true, .Loopback = false, .Enderecos = std::move(enderecos)};
}

TEST(RedesLocais, RegrasDeEndereco) {
  struct Caso {
    const char* nome;
    const char* rede;  // QRV_REDE
    std::vector<interfaceDeRede> interfaces;
    Lista esperado;
  };
  const interfaceDeRede wifi = ativa("wlan0", {{"192.168.0.10"}, {"fe80::1a2b:3cff:fe4d:5e6f"}});
  const Caso casos[] = {
      {"one /24 interface", "", {wifi}, faixa("192.168.0.", 1, 254, {10})},
      {"a /16 address sweeps only its /24", "", {ativa("eth0", {{"10.1.2.3"}})}, faixa("10.1.2.", 1, 254, {3})},
      {"same /24 on two interfaces: expanded once, only the first address left out", "",
       {wifi, ativa("eth0", {{"192.168.0.20"}})}, faixa("192.168.0.", 1, 254, {10})},
      {"second address of one interface in the same /24", "", {ativa("eth0", {{"192.168.0.10"}, {"192.168.0.11"}})},
       faixa("192.168.0.", 1, 254, {10})},
      {"interfaces in order, then their addresses in order", "",
       {ativa("eth0", {{"172.16.5.1"}, {"10.0.0.7"}}), ativa("wlan0", {{"192.168.1.2"}})},
       juntar({faixa("172.16.5.", 2, 254), faixa("10.0.0.", 1, 254, {7}), faixa("192.168.1.", 1, 254, {2})})},
      {"edges of 172.16.0.0/12", "", {ativa("eth0", {{"172.31.9.9"}, {"172.32.0.1"}, {"172.15.0.1"}})},
       faixa("172.31.9.", 1, 254, {9})},
      {"IPv4-mapped form", "", {ativa("eth0", {{"::ffff:192.168.5.9"}})}, faixa("192.168.5.", 1, 254, {9})},
      {"IPv6 only", "", {ativa("eth0", {{"fe80::1"}, {"2001:db8::7"}})}, {}},
      {"link-local, shared and public addresses", "", {ativa("eth0", {{"169.254.3.4"}, {"100.64.0.9"}, {"8.8.4.4"}})}, {}},
      {"loopback interface", "",
       {{.Nome = "lo", .Ativa = true, .Loopback = true, .Enderecos = {{"127.0.0.1"}, {"10.9.9.9"}}}}, {}},
      {"interface down", "", {{.Nome = "eth1", .Ativa = false, .Loopback = false, .Enderecos = {{"192.168.9.9"}}}}, {}},
      {"address without a mask", "", {ativa("tun0", {{"10.8.0.2", false}})}, {}},
      {"no interfaces", "", {}, {}},
      {"QRV_REDE replaces the interfaces and keeps our own address", "192.168.1.77/24",
       {ativa("eth0", {{"192.168.1.77"}})}, faixa("192.168.1.", 1, 254)},
      {"QRV_REDE /32 on .0", "192.168.1.0/32", {wifi}, {"192.168.1.0"}},
      {"QRV_REDE /32 on .255", "10.0.0.255/32", {}, {"10.0.0.255"}},
      {"QRV_REDE /31 drops .0", "192.168.1.0/31", {}, {"192.168.1.1"}},
      {"QRV_REDE /22: 254 in each /24", "10.0.0.0/22", {},
       juntar({faixa("10.0.0.", 1, 254), faixa("10.0.1.", 1, 254), faixa("10.0.2.", 1, 254), faixa("10.0.3.", 1, 254)})},
      {"QRV_REDE /16 stops at 1024", "10.0.0.0/16", {},
       juntar({faixa("10.0.0.", 1, 254), faixa("10.0.1.", 1, 254), faixa("10.0.2.", 1, 254), faixa("10.0.3.", 1, 254),
               faixa("10.0.4.", 1, 8)})},
      {"QRV_REDE loopback range", "127.0.3.0/28", {}, faixa("127.0.3.", 1, 15)},
      {"QRV_REDE without a prefix", "192.168.1.0", {wifi}, {}},
      {"QRV_REDE with a leading space", " 192.168.1.0/24", {wifi}, {}},
      {"QRV_REDE with a trailing space", "192.168.1.0/24 ", {wifi}, {}},
      {"QRV_REDE IPv6", "fd00::/64", {wifi}, {}},
      {"QRV_REDE IPv4-mapped IPv6", "::ffff:192.168.1.0/120", {wifi}, {}},
      {"QRV_REDE prefix too long", "192.168.1.0/33", {wifi}, {}},
      {"QRV_REDE leading zero in an octet", "192.168.01.0/24", {wifi}, {}},
      {"QRV_REDE two networks", "192.168.1.0/24,10.0.0.0/24", {wifi}, {}},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(redesLocais(caso.rede, caso.interfaces), caso.esperado) << caso.nome;
  }
}

TEST(RedesLocais, HostBitsStandForTheirNetwork) {
  EXPECT_EQ(enderecosDaRede("192.168.15.77/24"), enderecosDaRede("192.168.15.0/24"));
  EXPECT_EQ(enderecosDaRede("192.168.15.77/24").size(), 254u);
}

TEST(RedesLocais, WholeSpaceEndsAtTheCap) {
  auto todos = enderecosDaRede("0.0.0.0/0");
  ASSERT_EQ(todos.size(), kEnderecosPorRede);
  EXPECT_EQ(todos.front(), "0.0.0.1");
  EXPECT_EQ(enderecosDaRede("255.255.255.255/32"), Lista{"255.255.255.255"});
  EXPECT_EQ(enderecosDaRede("255.255.255.0/24").back(), "255.255.255.254");
}

TEST(RedesLocais, ReadsQrvRede) {
  ::setenv("QRV_REDE", "127.0.3.0/30", 1);
  EXPECT_EQ(redesLocais(), (Lista{"127.0.3.1", "127.0.3.2", "127.0.3.3"}));
  ::setenv("QRV_REDE", "not a network", 1);
  EXPECT_TRUE(redesLocais().empty());
  ::unsetenv("QRV_REDE");
}

TEST(RedesLocais, SystemListingSeesLoopback) {
  // Inside the isolated namespace loopback is the only interface: listed, and never swept.
  auto interfaces = interfacesDoSistema();
  bool achouLoopback = false;
  for (const auto& i : interfaces) {
    if (i.Loopback) {
      achouLoopback = true;
      EXPECT_TRUE(i.Ativa) << i.Nome;
    }
  }
  EXPECT_TRUE(achouLoopback);
  EXPECT_TRUE(redesLocais({}, interfaces).empty());
}

}  // namespace
}  // namespace qrv::discovery
