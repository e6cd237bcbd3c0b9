// The stored tokens file, which any local program could have rewritten, and a set's token as it
// arrives: each reader held to its header's word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lg/tokens.h"
#include "exigir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto tokens = qrv::lg::lerTokensDoTexto(texto);
  // Every member read is a text member of the document, which must then be a JSON object.
  auto documento = nlohmann::json::parse(texto, nullptr, false);
  if (!tokens.empty()) exigir(documento.is_object());
  for (const auto& [ip, token] : tokens) {
    exigir(documento.contains(ip) && documento[ip].is_string() && documento[ip].get<std::string>() == token);
  }

  using qrv::lg::FormaDoToken;
  bool imprimivel = true, branco = false;
  for (unsigned char c : texto) {
    if (c == ' ' || c == '\n' || c == '\r') branco = true;
    else if (c < 0x21 || c > 0x7e) imprimivel = false;
  }
  auto forma = qrv::lg::formaDoToken(texto);
  if (forma == FormaDoToken::Usavel) exigir(texto.size() >= 16 && imprimivel && !branco);
  if (texto.size() >= 16 && imprimivel && !branco) exigir(forma == FormaDoToken::Usavel);
  return 0;
}
