/*
 * Reads a package's version straight from its bytes in memory. versaoDoIpk finds the control
 * member of the outer ar archive by name, takes its length from the ar header and has libarchive
 * open the compressed tar inside; versaoNoControle then picks the version out of the text. A step
 * that fails gives an empty string rather than an error.
 */
#include "lg/ipk.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "base/texto.h"

namespace qrv::lg {

namespace {

constexpr std::string_view kMembroDeControle = "control.tar.gz";
constexpr size_t kCabecalhoAr = 60;
constexpr size_t kTetoDoControle = 8192;

// "Version:" at the very start of a line of the control text; empty when none qualifies.
std::optional<std::string> versaoNoControle(std::string_view texto) {
  while (true) {
    size_t nl = texto.find('\n');
    std::string_view linha = texto.substr(0, nl);
    // "Version: 1.2.0" gives "1.2.0"; a bare "Version:" gives an empty version and still ends the
    // search.
    if (linha.size() >= 8 && linha.starts_with("Version:")) return std::string(aparar(linha.substr(8)));
    if (nl == std::string_view::npos) return std::nullopt;
    texto.remove_prefix(nl + 1);
  }
}

// The size field: leading white space, an optional sign, digits up to the first non-digit.
long long tamanhoDoMembro(std::string_view campo) {
  size_t i = 0;
  while (i < campo.size() && (campo[i] == ' ' || (campo[i] >= '\t' && campo[i] <= '\r'))) ++i;
  bool negativo = false;
  if (i < campo.size() && (campo[i] == '+' || campo[i] == '-')) negativo = campo[i++] == '-';
  // The caller passes 10 characters, so the value stays within 9999999999 and cannot overflow.
  long long valor = 0;
  bool algum = false;
  for (; i < campo.size() && campo[i] >= '0' && campo[i] <= '9'; ++i) {
    valor = valor * 10 + (campo[i] - '0');
    algum = true;
  }
  if (!algum) return 0;
  return negativo ? -valor : valor;
}

}  // namespace

std::string versaoDoIpk(std::string_view pacote) {
  size_t posicao = pacote.find(kMembroDeControle);
  if (posicao == std::string_view::npos || pacote.size() < posicao + kCabecalhoAr) return {};
  // An ar header puts name (16), date (12), owner (6), group (6) and mode (8) before the size,
  // hence offset 48.
  long long tamanho = tamanhoDoMembro(pacote.substr(posicao + 48, 10));
  // The length check above keeps this subtraction from wrapping below zero.
  if (tamanho <= 0 || static_cast<unsigned long long>(tamanho) > pacote.size() - posicao - kCabecalhoAr) return {};
  std::string_view dados = pacote.substr(posicao + kCabecalhoAr, static_cast<size_t>(tamanho));

  std::unique_ptr<archive, decltype(&archive_read_free)> leitor(archive_read_new(), archive_read_free);
  if (!leitor) return {};
  // Only gzip is understood: any other compression leaves the version unknown.
  archive_read_support_filter_gzip(leitor.get());
  archive_read_support_format_tar(leitor.get());
  if (archive_read_open_memory(leitor.get(), dados.data(), dados.size()) != ARCHIVE_OK) return {};
  // libarchive also takes uncompressed data unasked, so the filter actually in use is checked.
  if (archive_filter_code(leitor.get(), 0) != ARCHIVE_FILTER_GZIP) return {};

  archive_entry* entrada = nullptr;
  while (archive_read_next_header(leitor.get(), &entrada) == ARCHIVE_OK) {
    const char* bruto = archive_entry_pathname(entrada);
    std::string_view nome = bruto ? bruto : "";
    if (nome.size() >= 2 && nome.starts_with("./")) nome.remove_prefix(2);
    if (nome != "control") continue;
    std::string texto(kTetoDoControle, '\0');
    size_t lidos = 0;
    // One call may return fewer bytes than asked; the end or an error stops the loop, and what was
    // read is still searched.
    while (lidos < texto.size()) {
      la_ssize_t n = archive_read_data(leitor.get(), texto.data() + lidos, texto.size() - lidos);
      if (n <= 0) break;
      lidos += static_cast<size_t>(n);
    }
    texto.resize(lidos);
    if (auto versao = versaoNoControle(texto)) return *versao;
  }
  return {};
}

}  // namespace qrv::lg
