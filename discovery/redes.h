#pragma once

#include <string>
#include <string_view>
#include <vector>

// The IPv4 addresses that the discovery sweep probes. Nothing here fails: what cannot be used
// only makes the list shorter.
namespace qrv::discovery {

// A network given in QRV_REDE is cut off after this many addresses.
constexpr size_t kEnderecosPorRede = 1024;

// One address of an interface as the system lists it: the address text (IPv4 dotted decimal,
// or IPv6 text, which covers the IPv4-mapped form "::ffff:a.b.c.d"), whether it came with a
// network mask, and the mask's length.
struct enderecoDeInterface {
  std::string Texto;
  bool ComMascara = true;
  int Prefixo = 24;
};

struct interfaceDeRede {
  std::string Nome;
  bool Ativa = false;        // IFF_UP
  bool Loopback = false;     // IFF_LOOPBACK
  bool Ligada = false;       // IFF_RUNNING: a carrier (a cable, an associated Wi-Fi)
  bool Difusao = false;      // IFF_BROADCAST: a shared medium such as Ethernet or Wi-Fi
  bool PontoAPonto = false;  // IFF_POINTOPOINT: a tunnel or a modem link
  std::vector<enderecoDeInterface> Enderecos;  // in the system's order
};

// Whether the interface is a local network where televisions can be: up, with a carrier,
// broadcast-capable and not point-to-point. A VPN, a cellular link and a bridge or cable with
// nothing behind it are not.
bool redeLocal(const interfaceDeRede& interface);

// The interfaces with their addresses, in the system's order; empty when they cannot be listed.
std::vector<interfaceDeRede> interfacesDoSistema();

// The host addresses of a network in CIDR notation ("192.168.15.0/24"), ascending, without the
// .0 and .255 of every /24 block unless the text ends in "/32", at most kEnderecosPorRede.
// Empty when the text is not IPv4 CIDR.
std::vector<std::string> enderecosDaRede(std::string_view cidr);

// The addresses to sweep. A non-empty `rede` (the value of QRV_REDE) is expanded alone;
// otherwise, for each private IPv4 address with a mask shorter than /32 of a local network
// (redeLocal), the /24 around it, or its own network when that is narrower; each network once,
// without the address that produced it.
std::vector<std::string> redesLocais(std::string_view rede, const std::vector<interfaceDeRede>& interfaces);

// The same, reading QRV_REDE and, only when it is empty, the system's interfaces.
std::vector<std::string> redesLocais();

// This computer's own addresses that redesLocais sweeps around (QRV_REDE aside), in the same
// order, each once: the SSDP search goes out from each of them.
std::vector<std::string> enderecosProprios(const std::vector<interfaceDeRede>& interfaces);
std::vector<std::string> enderecosProprios();

}  // namespace qrv::discovery
