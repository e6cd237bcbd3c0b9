#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace qrv::fakes {

// A whole decimal number between `minimo` and `maximo`; nothing for an empty text, any other
// character, or a number out of range. Options of the fakes are read with it, so that a typo is
// refused instead of becoming 0 or the digits before it.
inline std::optional<long long> lerNumero(std::string_view texto, long long minimo, long long maximo) {
  long long valor = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size()) return std::nullopt;
  if (valor < minimo || valor > maximo) return std::nullopt;
  return valor;
}

}  // namespace qrv::fakes
