#include "base/json.h"

#include <algorithm>

namespace qrv::json {

size_t profundidade(std::string_view texto) {
  size_t atual = 0, maxima = 0;
  bool emTexto = false, escapado = false;
  for (char c : texto) {
    if (emTexto) {
      if (escapado) escapado = false;
      else if (c == '\\') escapado = true;
      else if (c == '"') emTexto = false;
      continue;
    }
    if (c == '"') emTexto = true;
    else if (c == '[' || c == '{') maxima = std::max(maxima, ++atual);
    else if ((c == ']' || c == '}') && atual > 0) --atual;
  }
  return maxima;
}

std::string escaparParaHTML(std::string_view json) {
  std::string saida;
  saida.reserve(json.size());
  size_t inicio = 0;
  while (true) {
    // Copy the long runs that need nothing in one piece; progress answers are large.
    size_t i = json.find_first_of("<>&\xE2", inicio);
    saida.append(json.substr(inicio, i == std::string_view::npos ? std::string_view::npos : i - inicio));
    if (i == std::string_view::npos) return saida;
    char c = json[i];
    inicio = i + 1;
    if (c == '<') saida += "\\u003c";
    else if (c == '>') saida += "\\u003e";
    else if (c == '&') saida += "\\u0026";
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in older JavaScript.
    else if (i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      saida += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      inicio = i + 3;
    } else saida += c;
  }
}

}  // namespace qrv::json
