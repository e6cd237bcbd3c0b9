/*
 * Formats, trims, compares and encodes text, and words errno values, keeping no state between
 * calls. Case changes touch ASCII letters only, whatever the locale, so the bytes of a UTF-8
 * accented letter pass through unchanged. aparar returns a view into its argument's storage, which
 * must outlive the result; functions that build text return a string of their own.
 */
#include "base/texto.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qrv {

std::string formatar(const char* modelo, ...) {
  va_list args;
  va_start(args, modelo);
  // The measuring pass uses up the list it is given, so it gets a copy and the writing pass keeps
  // the original.
  va_list copia;
  va_copy(copia, args);
  int tamanho = std::vsnprintf(nullptr, 0, modelo, copia);
  va_end(copia);
  std::string saida;
  if (tamanho > 0) {
    // One byte more for the NUL that vsnprintf writes, cut off again below. "%s respondeu %d" with
    // "tv" and 7 measures 14, is written into 15 bytes and ends as 14. A negative measure (a
    // formatting error) leaves the result empty.
    saida.resize(static_cast<size_t>(tamanho) + 1);
    std::vsnprintf(saida.data(), saida.size(), modelo, args);
    saida.resize(static_cast<size_t>(tamanho));
  }
  va_end(args);
  return saida;
}

static char paraMinuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
static char paraMaiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string minusculas(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) c = paraMinuscula(c);
  return saida;
}

std::string maiusculas(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) c = paraMaiuscula(c);
  return saida;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (paraMinuscula(a[i]) != paraMinuscula(b[i])) return false;
  }
  return true;
}

std::string_view aparar(std::string_view texto) {
  constexpr std::string_view brancos = " \t\r\n\v\f";
  size_t inicio = texto.find_first_not_of(brancos);
  // A blank text ends here, before npos could enter the length arithmetic below.
  if (inicio == std::string_view::npos) return {};
  size_t fim = texto.find_last_not_of(brancos);
  return texto.substr(inicio, fim - inicio + 1);
}

namespace {

// strerror_r comes in two forms, picked by overload on what it returns: GNU's gives back the text,
// which may be a static string rather than the buffer; POSIX's (macOS) fills the buffer and
// answers 0.
[[maybe_unused]] std::string textoDoErro(const char* devolvido, const char*, int) { return devolvido; }
[[maybe_unused]] std::string textoDoErro(int devolvido, const char* buffer, int codigo) {
  return devolvido == 0 ? buffer : "erro " + std::to_string(codigo);
}

}  // namespace

std::string erroDoSistema(int codigo) {
  char buffer[256];
  return textoDoErro(strerror_r(codigo, buffer, sizeof buffer), buffer, codigo);
}

std::string erroDoSistema() { return erroDoSistema(errno); }

std::string ultimaLinha(std::string_view texto) {
  // Trimmed first so that a closing newline does not make the last line empty: "a\nb\n" becomes
  // "a\nb", and what follows the last break is "b".
  texto = aparar(texto);
  size_t quebra = texto.rfind('\n');
  if (quebra != std::string_view::npos) texto.remove_prefix(quebra + 1);
  return std::string(aparar(texto));
}

std::string codificarNaURL(std::string_view texto, std::string_view livres) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string saida;
  // Unsigned, so that a byte above 127 shifts to an index from 0 to 15 rather than a negative one:
  // 0xC3 gives 12 and 3, hence "%C3".
  for (unsigned char c : texto) {
    bool livre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || livres.find(static_cast<char>(c)) != std::string_view::npos;
    if (livre) {
      saida += static_cast<char>(c);
    } else {
      saida += '%';
      saida += kHex[c >> 4];
      saida += kHex[c & 15];
    }
  }
  return saida;
}

std::string hexadecimal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string texto;
  texto.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    texto += kHex[b >> 4];
    texto += kHex[b & 15];
  }
  return texto;
}

}  // namespace qrv
