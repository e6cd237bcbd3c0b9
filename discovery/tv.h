#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qrv::discovery {

// One television as the page sees it.
struct TV {
  std::string IP;      // dotted decimal; the record's key
  std::string Nome;    // never empty: "TV em " + IP when nothing better is known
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

}  // namespace qrv::discovery
