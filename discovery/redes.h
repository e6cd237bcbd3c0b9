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
// or IPv6 text, which covers the IPv4-mapped form "::ffff:a.b.c.d"), and whether it came with
// a network mask.
struct enderecoDeInterface {
  std::string Texto;
  bool ComMascara = true;
};

struct interfaceDeRede {
  std::string Nome;
  bool Ativa = false;     // IFF_UP
  bool Loopback = false;  // IFF_LOOPBACK
  std::vector<enderecoDeInterface> Enderecos;  // in the system's order
};

// The interfaces with their addresses, in the system's order; empty when they cannot be listed.
std::vector<interfaceDeRede> interfacesDoSistema();

// The host addresses of a network in CIDR notation ("192.168.15.0/24"), ascending, without the
// .0 and .255 of every /24 block unless the text ends in "/32", at most kEnderecosPorRede.
// Empty when the text is not IPv4 CIDR.
std::vector<std::string> enderecosDaRede(std::string_view cidr);

// The addresses to sweep. A non-empty `rede` (the value of QRV_REDE) is expanded alone;
// otherwise the /24 around each private IPv4 address of an up, non-loopback interface, each
// network once, without the address that produced it.
std::vector<std::string> redesLocais(std::string_view rede, const std::vector<interfaceDeRede>& interfaces);

// The same, reading QRV_REDE and, only when it is empty, the system's interfaces.
std::vector<std::string> redesLocais();

}  // namespace qrv::discovery
