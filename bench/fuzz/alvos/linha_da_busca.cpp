// The progressive search's lines: a television whose fields came from the network (an SSDP
// description, a Roku's device information) must still be one line of JSON, which the page
// splits the task's lines by, with its fields as they were. The input is the fields, split by
// NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/procurar.h"
#include "exigir.h"

namespace {
bool ehUtf8(const std::string& texto) {
  try {
    (void)nlohmann::json(texto).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
  std::vector<std::string> campos;
  while (campos.size() < 6) {
    size_t fim = resto.find('\0');
    campos.emplace_back(resto.substr(0, fim));
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  campos.resize(6);
  qrv::discovery::TV tv{.IP = campos[0], .Nome = campos[1], .Marca = campos[2], .Modelo = campos[3], .Tipo = campos[4]};
  tv.Pronta = !campos[5].empty() && campos[5][0] & 1;
  if (campos[5].size() > 1) {
    tv.Portas.emplace();
    for (unsigned char c : campos[5].substr(1)) tv.Portas->push_back(c * 257);
  }
  const std::string linha = qrv::discovery::tvEmJSON(tv);
  exigir(linha.find('\n') == std::string::npos && linha.find('\r') == std::string::npos);
  auto lida = nlohmann::json::parse(linha, nullptr, false);
  exigir(lida.is_object() && lida.contains("tv") && lida["tv"].is_object());
  const auto& t = lida["tv"];
  const std::pair<const char*, const std::string*> textos[] = {
      {"ip", &tv.IP}, {"nome", &tv.Nome}, {"marca", &tv.Marca}, {"modelo", &tv.Modelo}, {"tipo", &tv.Tipo}};
  for (const auto& [chave, valor] : textos) {
    exigir(t.contains(chave) && t[chave].is_string());
    if (ehUtf8(*valor)) exigir(t[chave].get<std::string>() == *valor);
  }
  exigir(t["pronta"] == tv.Pronta);
  const std::string lista = qrv::discovery::tvsEmJSON({tv, tv}, campos[1]);
  exigir(lista.find('\n') == std::string::npos);
  exigir(!nlohmann::json::parse(lista, nullptr, false).is_discarded());
  return 0;
}
