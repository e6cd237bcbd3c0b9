/*
 * Collects the messages of an installer page, in page order, from two kinds of markup. Each string
 * passed to JSON.parse is unescaped as script, parsed and searched for messages. A regular
 * expression then finds the older forms in the raw page, skipping hits inside a literal already
 * read. Each find carries a page offset, and a sort on it merges the two sets.
 */
#include "roku/pagina.h"

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json.h"
#include "base/texto.h"

namespace qrv::roku {

namespace {

// The span is half open, fim being one past the closing quote, and counts raw page bytes, so its
// length can differ from that of texto.
struct Trecho {
  size_t inicio, fim;  // the literal's span in the page, quotes included
  std::string texto;   // its value once the script's escapes are undone
};

// Appends one code point as one to four bytes. Callers must keep out surrogates and values above
// 0x10FFFF, as nothing here checks them. For 0xE9 the second branch gives 0xC0 | 3 = C3 and 0x80 |
// 0x29 = A9.
void acrescentarUTF8(std::string& saida, unsigned long ponto) {
  if (ponto < 0x80) {
    saida += static_cast<char>(ponto);
  } else if (ponto < 0x800) {
    saida += static_cast<char>(0xC0 | (ponto >> 6));
    saida += static_cast<char>(0x80 | (ponto & 0x3F));
  } else if (ponto < 0x10000) {
    saida += static_cast<char>(0xE0 | (ponto >> 12));
    saida += static_cast<char>(0x80 | ((ponto >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (ponto & 0x3F));
  } else {
    saida += static_cast<char>(0xF0 | (ponto >> 18));
    saida += static_cast<char>(0x80 | ((ponto >> 12) & 0x3F));
    saida += static_cast<char>(0x80 | ((ponto >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (ponto & 0x3F));
  }
}

// Needs exactly that many digits, in either case, or gives nothing. Callers ask for 2 or 4, so
// valor cannot overflow; "e9" gives 14 x 16 + 9 = 233.
std::optional<unsigned long> hex(std::string_view pagina, size_t i, size_t digitos) {
  if (i + digitos > pagina.size()) return std::nullopt;
  unsigned long valor = 0;
  for (size_t k = 0; k < digitos; ++k) {
    char c = pagina[i + k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    valor = valor * 16 + static_cast<unsigned long>(d);
  }
  return valor;
}

// The script string literal that opens at `abre` (a quote), its escapes undone; nothing when it
// never closes.
std::optional<Trecho> literal(std::string_view pagina, size_t abre) {
  const char aspa = pagina[abre];
  Trecho t{.inicio = abre, .fim = 0, .texto = {}};
  for (size_t i = abre + 1; i < pagina.size(); ++i) {
    char c = pagina[i];
    if (c == aspa) {
      t.fim = i + 1;
      return t;
    }
    if (c != '\\') {
      t.texto += c;
      continue;
    }
    // A page that ends on the backslash leaves the literal unclosed.
    if (++i >= pagina.size()) break;
    switch (char e = pagina[i]) {
      case 'n': t.texto += '\n'; break;
      case 'r': t.texto += '\r'; break;
      case 't': t.texto += '\t'; break;
      case 'b': t.texto += '\b'; break;
      case 'f': t.texto += '\f'; break;
      case 'v': t.texto += '\v'; break;
      case '0': t.texto += '\0'; break;
      case '\n': break;  // a line continuation
      case 'x':
        // i stands on the x. Adding two leaves it on the last digit, and the loop's own increment
        // passes that; without two valid digits the x stands for itself.
        if (auto v = hex(pagina, i + 1, 2)) {
          acrescentarUTF8(t.texto, *v);
          i += 2;
        } else {
          t.texto += e;
        }
        break;
      case 'u':
        if (auto v = hex(pagina, i + 1, 4)) {
          unsigned long ponto = *v;
          i += 4;
          // A surrogate pair written as two escapes is one character.
          if (ponto >= 0xD800 && ponto <= 0xDBFF && i + 2 < pagina.size() && pagina[i + 1] == '\\' && pagina[i + 2] == 'u') {
            if (auto baixo = hex(pagina, i + 3, 4); baixo && *baixo >= 0xDC00 && *baixo <= 0xDFFF) {
              // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The six
              // characters of the second escape are then skipped.
              ponto = 0x10000 + ((ponto - 0xD800) << 10) + (*baixo - 0xDC00);
              i += 6;
            }
          }
          // A surrogate without its partner has no UTF-8 form and becomes the replacement
          // character; a joined pair already lies above this range.
          if (ponto >= 0xD800 && ponto <= 0xDFFF) ponto = 0xFFFD;
          acrescentarUTF8(t.texto, ponto);
        } else {
          t.texto += e;
        }
        break;
      default: t.texto += e;  // \' \" \\ \/ and any other character stand for themselves
    }
  }
  return std::nullopt;
}

// Newer firmware: var params = JSON.parse('{"messages":[{"text":"...","type":"error"}],...}');
std::vector<Trecho> documentosJSON(std::string_view pagina) {
  constexpr std::string_view kChamada = "JSON.parse(";
  std::vector<Trecho> trechos;
  size_t de = 0;
  while ((de = pagina.find(kChamada, de)) != std::string_view::npos) {
    size_t i = de + kChamada.size();
    while (i < pagina.size() && (pagina[i] == ' ' || pagina[i] == '\t' || pagina[i] == '\r' || pagina[i] == '\n')) ++i;
    // Moving past the call first guarantees progress when the argument is no literal, such as a
    // variable.
    de = i;
    if (i >= pagina.size() || (pagina[i] != '\'' && pagina[i] != '"')) continue;
    auto t = literal(pagina, i);
    // Stopping here keeps a page of many unclosed literals from being scanned to its end for each
    // one.
    if (!t) break;
    // Resuming after the closing quote ignores a JSON.parse( inside the literal and keeps the
    // spans ordered and disjoint, which the binary search in mensagensDaPagina relies on.
    de = t->fim;
    trechos.push_back(std::move(*t));
  }
  return trechos;
}

std::vector<mensagemDoInstalador> mensagensDoJSON(const std::string& texto) {
  std::vector<mensagemDoInstalador> saida;
  if (json::profundidade(texto) > json::kProfundidadeMaxima) return saida;
  // With exceptions off, a syntax error yields a discarded value, which the object test rejects
  // along with arrays and scalars.
  auto documento = nlohmann::json::parse(texto, nullptr, false);
  if (!documento.is_object()) return saida;
  auto lista = documento.find("messages");
  if (lista == documento.end() || !lista->is_array()) return saida;
  for (const auto& m : *lista) {
    if (!m.is_object()) continue;
    auto t = m.find("text");
    if (t == m.end() || !t->is_string()) continue;
    std::string_view aparado = aparar(t->get_ref<const std::string&>());
    if (aparado.empty()) continue;
    auto tipo = m.find("type");
    // A missing or non-text type leaves an ordinary message.
    bool erro = tipo != m.end() && tipo->is_string() && tipo->get_ref<const std::string&>() == "error";
    saida.push_back({.Texto = std::string(aparado), .Erro = erro});
  }
  return saida;
}

}  // namespace

std::vector<mensagemDoInstalador> mensagensDaPagina(std::string_view pagina) {
  // Older firmware: <font color="red">Install Success.</font>, or
  // Shell.create('Roku.Message').trigger('Set message content', 'Install Success.')...
  static const RE2 antiga(
      "(?s)<font color=\"red\">(.*?)</font>|'(Install [^']*|Identical[^']*|Application Received[^']*)'");
  const std::vector<Trecho> documentos = documentosJSON(pagina);

  std::vector<std::pair<size_t, mensagemDoInstalador>> achadas;
  for (const auto& d : documentos) {
    for (auto& m : mensagensDoJSON(d.texto)) achadas.emplace_back(d.inicio, std::move(m));
  }
  re2::StringPiece texto(pagina.data(), pagina.size());
  re2::StringPiece grupos[3];
  size_t pos = 0;
  while (pos < pagina.size() && antiga.Match(texto, pos, texto.size(), RE2::UNANCHORED, grupos, 3)) {
    size_t inicio = static_cast<size_t>(grupos[0].data() - pagina.data());
    // A match holds at least its tags or quotes, so pos moves forward each round.
    pos = inicio + grupos[0].size();
    // A quoted text inside a JSON.parse literal belongs to that document, already read. The
    // documents come in page order without overlap: a search, so that a page of many documents
    // and many quotes costs no product of the two.
    auto seguinte = std::ranges::upper_bound(documentos, inicio, {}, &Trecho::inicio);
    // Only the document before seguinte can contain the hit. With spans 100-300 and 500-700, a hit
    // at 250 is inside the first, while one at 400 lies past its end and is kept.
    bool dentro = seguinte != documentos.begin() && inicio < std::prev(seguinte)->fim;
    if (dentro) continue;
    // Only one alternative matches, so one of the two groups is empty and joining them gives the
    // captured text.
    std::string junto = std::string(grupos[1].data(), grupos[1].size()) + std::string(grupos[2].data(), grupos[2].size());
    std::string_view aparado = aparar(junto);
    if (!aparado.empty()) achadas.emplace_back(inicio, mensagemDoInstalador{.Texto = std::string(aparado), .Erro = false});
  }
  // Messages of one document share its offset, so the sort must be stable to keep their order.
  std::ranges::stable_sort(achadas, {}, &std::pair<size_t, mensagemDoInstalador>::first);
  std::vector<mensagemDoInstalador> saida;
  saida.reserve(achadas.size());
  for (auto& [_, m] : achadas) saida.push_back(std::move(m));
  return saida;
}

}  // namespace qrv::roku
