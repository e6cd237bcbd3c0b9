#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// JSON helpers that need no JSON library in the header.
namespace qrv::json {

// Nesting allowed in documents from outside; anything deeper is treated as unreadable, so a
// hostile "[[[[..." cannot make the parser build millions of nodes.
constexpr size_t kProfundidadeMaxima = 64;

// Deepest nesting of arrays and objects in a JSON text, strings skipped. Linear, no recursion.
size_t profundidade(std::string_view texto);

// Writes "<", ">" and "&" as \u003c, \u003e, \u0026 (and U+2028/U+2029 as escapes), so a JSON
// answer can never be read as markup. Those characters only occur inside strings.
std::string escaparParaHTML(std::string_view json);

}  // namespace qrv::json
