/*
 * Unpacks a zip through libarchive in a single pass, from a reader handle to a disk writer. Each
 * entry is first judged by its name, kind and link target, then gets a new mode and a path below
 * the destination, and last has its data copied block by block. The byte count runs across all
 * entries. The first failure ends the call, and the smart pointers free both handles.
 */
#include "update/desempacotar.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <system_error>

#include "base/texto.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

struct FecharLeitor {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct FecharEscritor {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Relative, and no part climbs: the name stays below the folder whatever it holds.
bool nomeSeguro(const fs::path& nome) {
  if (nome.empty() || nome.is_absolute() || nome.has_root_name() || nome.has_root_directory()) return false;
  for (const auto& parte : nome) {
    if (parte == "..") return false;
  }
  return true;
}

// A link is judged by where it lands from its own folder, without touching the disk.
bool alvoSeguro(const fs::path& nome, const std::string& alvo) {
  fs::path caminho(alvo);
  // Joining an absolute path would discard the parent folder, and the result would not begin with
  // "..", so the test below would miss it.
  if (alvo.empty() || caminho.is_absolute()) return false;
  // Normalizing leaves any climb at the front: for "a/b/link", the target "../c" gives "a/c" and
  // passes, while "../../../x" gives "../x" and is refused.
  fs::path final = (nome.parent_path() / caminho).lexically_normal();
  return !final.empty() && *final.begin() != "..";
}

Resultado<> conferir(archive_entry* entrada, const std::string& nome) {
  if (!nomeSeguro(nome)) return falha(formatar("a entrada \"%s\" sai da pasta", nome.c_str()));
  // Tested before the kind, since a hard link entry can also present itself as a regular file.
  if (archive_entry_hardlink(entrada) != nullptr) {
    return falha(formatar("a entrada \"%s\" é um link fixo", nome.c_str()));
  }
  switch (archive_entry_filetype(entrada)) {
    case AE_IFREG:
    case AE_IFDIR:
      return {};
    case AE_IFLNK: {
      const char* alvo = archive_entry_symlink(entrada);
      if (alvo && alvoSeguro(nome, alvo)) return {};
      return falha(formatar("o link \"%s\" aponta para fora da pasta", nome.c_str()));
    }
    default:
      return falha(formatar("a entrada \"%s\" não é arquivo, pasta nem link", nome.c_str()));
  }
}

std::string erroDe(archive* a) {
  // The text belongs to the handle, so it is copied out before the handle is freed.
  const char* texto = archive_error_string(a);
  return texto ? texto : "erro desconhecido";
}

}  // namespace

Resultado<> desempacotarZip(const fs::path& zip, const fs::path& destino, std::uintmax_t limite) {
  std::error_code erro;
  fs::create_directories(destino, erro);
  if (erro) return falha(destino.string() + ": " + erro.message());
  // libarchive's link guard judges every part of the written path, the destination's own too.
  fs::path pasta = fs::canonical(destino, erro);
  if (erro) return falha(destino.string() + ": " + erro.message());

  std::unique_ptr<archive, FecharLeitor> leitor(archive_read_new());
  archive_read_support_format_zip(leitor.get());
  if (archive_read_open_filename(leitor.get(), zip.c_str(), 65536) != ARCHIVE_OK) return falha(erroDe(leitor.get()));

  // libarchive's own guards as well, in case a name reaches the disk in a form we did not foresee.
  // Names are joined to the folder here, so its guard against absolute paths cannot be used.
  std::unique_ptr<archive, FecharEscritor> escritor(archive_write_disk_new());
  archive_write_disk_set_options(escritor.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  std::uintmax_t total = 0;
  archive_entry* entrada = nullptr;
  for (;;) {
    int r = archive_read_next_header(leitor.get(), &entrada);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return falha(erroDe(leitor.get()));
    const char* bruto = archive_entry_pathname(entrada);
    // A name libarchive cannot supply becomes empty, which nomeSeguro refuses.
    std::string nome = bruto ? bruto : "";
    if (auto ok = conferir(entrada, nome); !ok) return ok;

    auto tipo = archive_entry_filetype(entrada);
    mode_t modo = archive_entry_perm(entrada);
    // Folders stay writable so later entries can go inside. Files lose group and other write and
    // set-id bits but stay readable and writable by the owner: 04755 becomes 0755, 0444 becomes
    // 0644.
    archive_entry_set_perm(entrada, tipo == AE_IFDIR ? 0755 : ((modo & 0755) | 0600));
    // Only after the check, which needs the relative name.
    archive_entry_set_pathname(entrada, (pasta / fs::path(nome)).c_str());
    if (archive_write_header(escritor.get(), entrada) != ARCHIVE_OK) return falha(erroDe(escritor.get()));

    const void* bloco = nullptr;
    size_t tamanho = 0;
    la_int64_t posicao = 0;
    for (;;) {
      r = archive_read_data_block(leitor.get(), &bloco, &tamanho, &posicao);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return falha(erroDe(leitor.get()));
      total += tamanho;
      // Counted before the write, so the block that crosses the limit never reaches the disk;
      // exactly `limite` bytes still pass.
      if (total > limite) return falha("o conteúdo passa do tamanho aceito");
      if (archive_write_data_block(escritor.get(), bloco, tamanho, posicao) != ARCHIVE_OK) {
        return falha(erroDe(escritor.get()));
      }
    }
    if (archive_write_finish_entry(escritor.get()) != ARCHIVE_OK) return falha(erroDe(escritor.get()));
  }
  // Closing applies the folder attributes libarchive put off until the end; the deleter would drop
  // an error from it.
  if (archive_write_close(escritor.get()) != ARCHIVE_OK) return falha(erroDe(escritor.get()));
  return {};
}

}  // namespace qrv::update
