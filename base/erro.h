#pragma once

#include <expected>
#include <string>

namespace qrv {

// An error carries the whole sentence the user will read, in Portuguese.
struct Erro {
  std::string texto;
};

template <class T = void>
using Resultado = std::expected<T, Erro>;

inline std::unexpected<Erro> falha(std::string texto) {
  return std::unexpected(Erro{std::move(texto)});
}

}  // namespace qrv
