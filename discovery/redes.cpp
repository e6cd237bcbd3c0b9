#include "discovery/redes.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

namespace qrv::discovery {

namespace {

using Octetos = std::array<uint8_t, 4>;

uint32_t paraNumero(const Octetos& o) {
  return (uint32_t{o[0]} << 24) | (uint32_t{o[1]} << 16) | (uint32_t{o[2]} << 8) | uint32_t{o[3]};
}

std::string paraTexto(uint32_t numero) {
  in_addr a{};
  a.s_addr = htonl(numero);
  char texto[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, texto, sizeof texto);
  return texto;
}

// Dotted decimal only: inet_pton refuses leading zeros, spaces and the short forms inet_aton takes.
std::optional<uint32_t> lerIPv4(const std::string& texto) {
  in_addr a{};
  if (::inet_pton(AF_INET, texto.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// An interface address as IPv4: plain, or the IPv4-mapped IPv6 form.
std::optional<uint32_t> ipv4DaInterface(const std::string& texto) {
  if (auto v4 = lerIPv4(texto)) return v4;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, texto.c_str(), &a6) != 1 || !IN6_IS_ADDR_V4MAPPED(&a6)) return std::nullopt;
  Octetos o{a6.s6_addr[12], a6.s6_addr[13], a6.s6_addr[14], a6.s6_addr[15]};
  return paraNumero(o);
}

bool privado(uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

}  // namespace

std::vector<std::string> enderecosDaRede(std::string_view cidr) {
  auto barra = cidr.find('/');
  if (barra == std::string_view::npos) return {};
  std::string_view prefixo = cidr.substr(barra + 1);
  if (prefixo.empty() || prefixo.size() > 2) return {};
  int bits = 0;
  for (char c : prefixo) {
    if (c < '0' || c > '9') return {};
    bits = bits * 10 + (c - '0');
  }
  if (bits > 32) return {};
  auto endereco = lerIPv4(std::string(cidr.substr(0, barra)));
  if (!endereco) return {};

  uint32_t mascara = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  uint32_t rede = *endereco & mascara;
  bool umSo = cidr.ends_with("/32");
  std::vector<std::string> saida;
  // 64 bits so that stepping past 255.255.255.255 ends the walk instead of wrapping to 0.0.0.0.
  for (uint64_t atual = rede; atual <= 0xFFFFFFFFu && saida.size() < kEnderecosPorRede; ++atual) {
    auto a = static_cast<uint32_t>(atual);
    if ((a & mascara) != rede) break;
    uint32_t ultimo = a & 0xFF;
    if ((ultimo != 0 && ultimo != 255) || umSo) saida.push_back(paraTexto(a));
  }
  return saida;
}

bool redeLocal(const interfaceDeRede& interface) {
  return interface.Ativa && !interface.Loopback && interface.Ligada && interface.Difusao && !interface.PontoAPonto;
}

namespace {

// One network to sweep around an address of this computer.
struct redeDaInterface {
  uint32_t Proprio;
  std::string Rede;  // CIDR
  uint32_t Mascara;
};

// The networks around the usable addresses, in interface and address order, each once.
std::vector<redeDaInterface> redesDasInterfaces(const std::vector<interfaceDeRede>& interfaces) {
  std::vector<redeDaInterface> saida;
  std::set<std::string> vistas;
  for (const auto& interface : interfaces) {
    if (!redeLocal(interface)) continue;
    for (const auto& endereco : interface.Enderecos) {
      // A /32 names this computer alone (a VPN's typical address): no neighbours to find.
      if (!endereco.ComMascara || endereco.Prefixo < 0 || endereco.Prefixo >= 32) continue;
      auto ip = ipv4DaInterface(endereco.Texto);
      if (!ip || !privado(*ip)) continue;
      // A wider mask still sweeps only the /24 around the address; a narrower one only its own
      // network, since the rest of that /24 lies beyond a router.
      int bits = std::max(endereco.Prefixo, 24);
      uint32_t mascara = ~uint32_t{0} << (32 - bits);
      std::string chave = paraTexto(*ip & mascara) + "/" + std::to_string(bits);
      if (!vistas.insert(chave).second) continue;
      saida.push_back({*ip, std::move(chave), mascara});
    }
  }
  return saida;
}

}  // namespace

std::vector<std::string> redesLocais(std::string_view rede, const std::vector<interfaceDeRede>& interfaces) {
  if (!rede.empty()) return enderecosDaRede(rede);
  std::vector<std::string> saida;
  for (const auto& local : redesDasInterfaces(interfaces)) {
    std::set<std::string> fora = {paraTexto(local.Proprio)};
    // A narrow network's first and last addresses name the network and its broadcast, except
    // on a /31, whose two addresses are its two ends.
    if (local.Mascara != ~uint32_t{1}) {
      fora.insert(paraTexto(local.Proprio & local.Mascara));
      fora.insert(paraTexto(local.Proprio | ~local.Mascara));
    }
    for (auto& vizinho : enderecosDaRede(local.Rede)) {
      if (!fora.contains(vizinho)) saida.push_back(std::move(vizinho));
    }
  }
  return saida;
}

std::vector<std::string> enderecosProprios(const std::vector<interfaceDeRede>& interfaces) {
  std::vector<std::string> saida;
  for (const auto& local : redesDasInterfaces(interfaces)) {
    std::string proprio = paraTexto(local.Proprio);
    if (std::ranges::find(saida, proprio) == saida.end()) saida.push_back(std::move(proprio));
  }
  return saida;
}

std::vector<std::string> enderecosProprios() { return enderecosProprios(interfacesDoSistema()); }

std::vector<interfaceDeRede> interfacesDoSistema() {
  std::vector<interfaceDeRede> saida;
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0) return saida;
  // getifaddrs gives one entry per address; gather them under their interface, in first-seen order.
  for (ifaddrs* i = lista; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr) continue;
    interfaceDeRede* interface = nullptr;
    for (auto& existente : saida) {
      if (existente.Nome == i->ifa_name) interface = &existente;
    }
    if (interface == nullptr) {
      interface = &saida.emplace_back();
      interface->Nome = i->ifa_name;
      interface->Ativa = (i->ifa_flags & IFF_UP) != 0;
      interface->Loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
      interface->Ligada = (i->ifa_flags & IFF_RUNNING) != 0;
      interface->Difusao = (i->ifa_flags & IFF_BROADCAST) != 0;
      interface->PontoAPonto = (i->ifa_flags & IFF_POINTOPOINT) != 0;
    }
    if (i->ifa_addr == nullptr) continue;
    char texto[INET6_ADDRSTRLEN] = {};
    int prefixo = -1;
    if (i->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, texto, sizeof texto);
      if (i->ifa_netmask != nullptr) {
        prefixo = std::popcount(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
      }
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, texto, sizeof texto);
      // An IPv4-mapped address's mask counts its last 32 bits.
      if (i->ifa_netmask != nullptr) {
        const auto& m = reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr.s6_addr;
        prefixo = std::popcount(static_cast<unsigned>(m[12])) + std::popcount(static_cast<unsigned>(m[13])) +
                  std::popcount(static_cast<unsigned>(m[14])) + std::popcount(static_cast<unsigned>(m[15]));
      }
    } else {
      continue;
    }
    interface->Enderecos.push_back({texto, i->ifa_netmask != nullptr, prefixo});
  }
  ::freeifaddrs(lista);
  return saida;
}

std::vector<std::string> redesLocais() {
  const char* rede = std::getenv("QRV_REDE");
  if (rede != nullptr && *rede != '\0') return enderecosDaRede(rede);
  return redesLocais({}, interfacesDoSistema());
}

}  // namespace qrv::discovery
