// The install request body the page posts, and the checks made on what it yields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/pedido.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view corpo(reinterpret_cast<const char*>(dados), tamanho);
  auto pedido = qrv::shell::lerPedido(corpo);
  (void)qrv::shell::conferirPedido(pedido);
  (void)qrv::shell::ehEnderecoIP(corpo);
  (void)qrv::shell::soNumeros(corpo, 8);
  return 0;
}
