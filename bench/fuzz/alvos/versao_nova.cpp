// The version a new build prints, compared with ours: the input is two texts split at the first
// line feed. Newer-than must be a strict order on what it takes for a version.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "update/versao.h"
#include "exigir.h"

namespace {
bool pareceVersao(std::string_view texto) {
  if (texto.empty() || texto.front() == '.' || texto.back() == '.') return false;
  for (size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '.' && texto[i + 1] == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  size_t corte = texto.find('\n');
  std::string_view a = texto.substr(0, corte);
  std::string_view b = corte == std::string_view::npos ? std::string_view("1.9") : texto.substr(corte + 1);
  using qrv::update::maisNova;
  bool ab = maisNova(a, b), ba = maisNova(b, a);
  exigir(!maisNova(a, a));
  exigir(!(ab && ba));
  // A text that is not a version is never newer.
  if (ab) exigir(pareceVersao(a));
  if (ba) exigir(pareceVersao(b));
  // And against our own version both ways, transitively.
  if (ab && maisNova(b, "1.9")) exigir(maisNova(a, "1.9"));
  return 0;
}
