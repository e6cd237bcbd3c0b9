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
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') saida += "\\u003c";
    else if (c == '>') saida += "\\u003e";
    else if (c == '&') saida += "\\u0026";
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in older JavaScript.
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      saida += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else saida += c;
  }
  return saida;
}

}  // namespace qrv::json
