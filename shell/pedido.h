#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::shell {

// The install request the page posts. Keys are matched without regard to letter case.
struct pedidoDeInstalacao {
  std::string IP;
  std::string Tipo;
  std::string Senha;
  std::string Porta;
  std::string Codigo;
  std::vector<std::string> Apps;
};

// Fills what it can: a body that is not JSON leaves every field empty, and a value of the wrong
// kind leaves its own field as it was; the checks then decide.
pedidoDeInstalacao lerPedido(std::string_view corpo);

// IPv4 in four dotted decimal parts of 0 to 255 without leading zeros, or IPv6 without a zone.
bool ehEnderecoIP(std::string_view texto);

// At most `maximo` bytes, each a digit "0" to "9"; the empty text passes.
bool soNumeros(std::string_view texto, size_t maximo);

// The checks made before any work: the answer's text when the request is refused.
std::optional<std::string> conferirPedido(const pedidoDeInstalacao& pedido);

}  // namespace qrv::shell
