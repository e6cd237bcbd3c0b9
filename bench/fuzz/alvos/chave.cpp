// The key a set's key server hands out; the passphrase follows the key body after a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lg/chave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  size_t fim = texto.find('\0');
  std::string_view corpo = texto.substr(0, fim);
  std::string_view senha = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
  (void)qrv::lg::abrirChave(corpo, senha);
  return 0;
}
