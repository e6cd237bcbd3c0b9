/*
 * Builds a zip archive in memory with libarchive, whose write callback appends its output to the
 * returned string.
 */
#include "zip.h"

#include <archive.h>
#include <archive_entry.h>

namespace qrv::teste {

std::string zipCom(const std::vector<entradaDoZip>& entradas) {
  std::string saida;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &saida, nullptr,
      [](archive*, void* dados, const void* buffer, size_t tamanho) -> la_ssize_t {
        static_cast<std::string*>(dados)->append(static_cast<const char*>(buffer), tamanho);
        return static_cast<la_ssize_t>(tamanho);
      },
      nullptr);
  for (const auto& e : entradas) {
    archive_entry* entrada = archive_entry_new();
    archive_entry_set_pathname(entrada, e.Nome.c_str());
    archive_entry_set_filetype(entrada, e.Tipo);
    archive_entry_set_perm(entrada, e.Modo);
    if (e.Tipo == AE_IFLNK) archive_entry_set_symlink(entrada, e.Alvo.c_str());
    // The size must be set before the header is written; folders and links carry no data here, so
    // theirs stays unset.
    if (e.Tipo == AE_IFREG) archive_entry_set_size(entrada, static_cast<la_int64_t>(e.Conteudo.size()));
    archive_write_header(a, entrada);
    if (e.Tipo == AE_IFREG) archive_write_data(a, e.Conteudo.data(), e.Conteudo.size());
    archive_entry_free(entrada);
  }
  // Closing writes the central directory through the callback, so saida is a complete archive only
  // after this.
  archive_write_close(a);
  archive_write_free(a);
  return saida;
}

}  // namespace qrv::teste
