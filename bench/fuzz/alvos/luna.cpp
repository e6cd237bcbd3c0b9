// A set's install service output: each line judged as it arrives, then the reason of a refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lg/instalar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string saida(reinterpret_cast<const char*>(dados), tamanho);
  std::string_view resto(saida);
  while (!resto.empty()) {
    std::string_view linha = resto.substr(0, resto.find('\n'));
    (void)qrv::lg::sucessoOuSemCliente(linha);
    (void)qrv::lg::recusa(linha);
    resto.remove_prefix(std::min(resto.size(), linha.size() + 1));
  }
  (void)qrv::lg::motivoDaRecusa(saida);
  return 0;
}
