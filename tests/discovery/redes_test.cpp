/*
 * Checks which IPv4 addresses a search will try, given a list of network interfaces or a QRV_REDE
 * value. Small helpers build interfaces and expected address lists, and redesLocais must return
 * those lists in the same order, so a change of order fails as surely as a missing address. Other
 * tests check that enderecosProprios names the addresses whose networks are swept, and that
 * enderecosDaRede handles host bits, the cap and the top of the address space. The last two leave
 * the hand-made input behind: one sets QRV_REDE in the process environment, the other reads the
 * system's real interfaces.
 */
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
    // Octets in `sem` outside the range have no effect. faixa("192.168.7.", 17, 30, {20}) gives 13
    // addresses: the 14 from .17 to .30, less .20.
    if (!sem.contains(i)) saida.push_back(prefixo + std::to_string(i));
  }
  return saida;
}

Lista juntar(std::initializer_list<Lista> partes) {
  Lista saida;
  // Joined in the order given, with duplicates kept, so an address swept twice shows up as a
  // mismatch.
  for (const auto& parte : partes) saida.insert(saida.end(), parte.begin(), parte.end());
  return saida;
}

// An Ethernet or Wi-Fi interface with a carrier.
interfaceDeRede ativa(std::string nome, std::vector<enderecoDeInterface> enderecos) {
  return {.Nome = std::move(nome), .Ativa = true, .Loopback = false, .Ligada = true, .Difusao = true,
          .PontoAPonto = false, .Enderecos = std::move(enderecos)};
}

// The same interface with one thing changed.
interfaceDeRede com(interfaceDeRede i, bool interfaceDeRede::*campo, bool valor) {
  // `i` is a copy, so the interface passed in stays as it was.
  i.*campo = valor;
  return i;
}

TEST(RedesLocais, RegrasDeEndereco) {
  struct Caso {
    const char* nome;
    // Malformed values are paired with the wifi interface yet expect an empty list: a bad setting
    // must not fall back to sweeping the interfaces.
    const char* rede;  // QRV_REDE
    std::vector<interfaceDeRede> interfaces;
    Lista esperado;
  };
  // Shared by many rows. Its own address is left out, so it yields 253 addresses, and the IPv6 one
  // adds nothing.
  const interfaceDeRede wifi = ativa("wlan0", {{"192.168.0.10"}, {"fe80::1a2b:3cff:fe4d:5e6f"}});
  const Caso casos[] = {
      {"one /24 interface", "", {wifi}, faixa("192.168.0.", 1, 254, {10})},
      {"a /16 address sweeps only its /24", "", {ativa("eth0", {{"10.1.2.3", true, 16}})}, faixa("10.1.2.", 1, 254, {3})},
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
      {"loopback interface", "", {com(ativa("lo", {{"127.0.0.1"}, {"10.9.9.9"}}), &interfaceDeRede::Loopback, true)}, {}},
      {"interface down", "", {com(ativa("eth1", {{"192.168.9.9"}}), &interfaceDeRede::Ativa, false)}, {}},
      // A container runtime's bridge with nothing attached: up, but no carrier.
      {"no carrier", "", {com(ativa("docker0", {{"172.17.0.1", true, 16}}), &interfaceDeRede::Ligada, false)}, {}},
      {"not broadcast-capable (cellular)", "", {com(ativa("wwan0", {{"10.44.0.3"}}), &interfaceDeRede::Difusao, false)}, {}},
      {"point-to-point (a VPN tunnel)", "", {com(ativa("ppp0", {{"10.8.0.6"}}), &interfaceDeRede::PontoAPonto, true)}, {}},
      {"a /32 address has no neighbours", "", {ativa("utun3", {{"10.8.0.2", true, 32}})}, {}},
      {"a /28 sweeps only its own network", "", {ativa("eth0", {{"192.168.7.20", true, 28}})},
       faixa("192.168.7.", 17, 30, {20})},
      {"a /30 sweeps its one neighbour", "", {ativa("eth0", {{"10.0.0.5", true, 30}})}, {"10.0.0.6"}},
      {"a /31 sweeps the other end", "", {ativa("eth0", {{"10.0.0.5", true, 31}})}, {"10.0.0.4"}},
      {"a VPN beside the LAN: only the LAN", "",
       {com(ativa("tun0", {{"10.8.0.6", true, 24}}), &interfaceDeRede::PontoAPonto, true), wifi},
       faixa("192.168.0.", 1, 254, {10})},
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
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(redesLocais(caso.rede, caso.interfaces), caso.esperado) << caso.nome;
  }
}

TEST(RedesLocais, EnderecosPropriosSaoOsQueGeramRedes) {
  const std::vector<interfaceDeRede> interfaces = {
      com(ativa("docker0", {{"172.17.0.1", true, 16}}), &interfaceDeRede::Ligada, false),
      ativa("eth0", {{"192.168.0.10"}, {"fe80::1"}, {"192.168.0.11"}, {"10.1.1.1", true, 32}}),
      ativa("wlan0", {{"192.168.0.20"}, {"192.168.1.20"}}),
      com(ativa("tun0", {{"10.8.0.6"}}), &interfaceDeRede::PontoAPonto, true),
  };
  // A second address in an already-swept network sends no search of its own: the first covers it.
  EXPECT_EQ(enderecosProprios(interfaces), (Lista{"192.168.0.10", "192.168.1.20"}));
}

TEST(RedesLocais, HostBitsStandForTheirNetwork) {
  EXPECT_EQ(enderecosDaRede("192.168.15.77/24"), enderecosDaRede("192.168.15.0/24"));
  // 256 addresses less .0 and .255. The .77 written in the value is still among them, since
  // nothing here marks it as our own.
  EXPECT_EQ(enderecosDaRede("192.168.15.77/24").size(), 254u);
}

TEST(RedesLocais, WholeSpaceEndsAtTheCap) {
  auto todos = enderecosDaRede("0.0.0.0/0");
  // ASSERT, because front() on an empty vector is undefined.
  ASSERT_EQ(todos.size(), kEnderecosPorRede);
  EXPECT_EQ(todos.front(), "0.0.0.1");
  // This and the next range touch the highest 32-bit address, where a counter stepping past the
  // end would wrap round to 0.
  EXPECT_EQ(enderecosDaRede("255.255.255.255/32"), Lista{"255.255.255.255"});
  EXPECT_EQ(enderecosDaRede("255.255.255.0/24").back(), "255.255.255.254");
}

// The call without arguments takes its network from the environment. The variable belongs to the
// whole process, so it is removed at the end to keep it from reaching later tests.
TEST(RedesLocais, ReadsQrvRede) {
  ::setenv("QRV_REDE", "127.0.3.0/30", 1);
  // .0 is dropped, but .3, the broadcast address of this /30, stays because its last octet is not
  // 255.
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
  // The two functions must agree: a listing that sweeps nothing has no own address to report
  // either.
  EXPECT_TRUE(redesLocais({}, interfaces).empty());
  EXPECT_TRUE(enderecosProprios(interfaces).empty());
}

}  // namespace
}  // namespace qrv::discovery
