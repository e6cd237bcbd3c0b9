#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qrv::discovery {

// One television as the page sees it.
struct TV {
  std::string IP;      // dotted decimal; the record's key
  std::string Nome;    // never empty: nomeProvisorio(IP) when nothing better is known
  std::string Marca;
  std::string Modelo;
  std::string Tipo;    // "android", "lg", "roku", "samsung", "whale" or "vega" (Fire TV on Vega OS)
  bool Pronta = false;  // ready for an install
  // The probed ports that accepted a connection, ascending; absent when the set was found by
  // the SSDP search alone.
  std::optional<std::vector<int>> Portas;
  // What the set will refuse or may not be, said on its card before the first click; empty when
  // nothing is known against it.
  std::string Aviso;

  bool operator==(const TV&) const = default;
};

// The name of a set that told none. The store of remembered sets recognises it by this very text,
// so as not to let it replace a name the set gave before.
inline std::string nomeProvisorio(const std::string& ip) { return "TV em " + ip; }

}  // namespace qrv::discovery
