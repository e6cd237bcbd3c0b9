#include "base/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/descritor.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "base/textos_do_sistema.h"

namespace qrv {

bool escreverTudo(int descritor, std::string_view dados) {
  while (!dados.empty()) {
    ssize_t n = ::write(descritor, dados.data(), dados.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A regular file or a pipe that takes nothing and says no error: no room is left.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    dados.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Resultado<> substituirArquivo(const std::filesystem::path& destino, std::string_view conteudo, mode_t modo) {
  std::string temporario = destino.string() + ".tmp-XXXXXX";
  // Close-on-exec from the start: a child started meanwhile must not hold the file.
  int fd = ::mkostemp(temporario.data(), O_CLOEXEC);
  if (fd < 0) return falha(erroDoSistema());
  bool ok = ::fchmod(fd, modo) == 0 && escreverTudo(fd, conteudo);
  ok = ok && plataforma::gravarNoDisco(fd);
  int erro = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    erro = errno;
  }
  if (ok && ::rename(temporario.c_str(), destino.c_str()) != 0) {
    ok = false;
    erro = errno;
  }
  if (!ok) {
    ::unlink(temporario.c_str());
    return falha(erroDoSistema(erro));
  }
  // A system that cannot flush a folder (some network file systems) still has the file's own
  // content on disk.
  (void)gravarPastaNoDisco(destino.parent_path());
  return {};
}

bool gravarPastaNoDisco(const std::filesystem::path& pasta) {
  Descritor fd(::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.descritor() >= 0 && plataforma::gravarNoDisco(fd.descritor());
}

Resultado<> gravarArvoreNoDisco(const std::filesystem::path& pasta) {
  namespace fs = std::filesystem;
  std::error_code erro;
  // The tree is one we unpacked beside the program: the cause is what the user can act on.
  auto naoGravou = [] { return falha(explicarErroDoSistema()); };
  for (auto it = fs::recursive_directory_iterator(pasta, erro); !erro && it != fs::recursive_directory_iterator();
       it.increment(erro)) {
    auto tipo = it->symlink_status(erro).type();
    if (erro) break;
    if (tipo != fs::file_type::regular && tipo != fs::file_type::directory) continue;
    Descritor fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.descritor() < 0 || !plataforma::gravarNoDisco(fd.descritor())) return naoGravou();
  }
  if (erro) return falha(explicarErroDoSistema(erro.value()));
  if (!gravarPastaNoDisco(pasta)) return naoGravou();
  return {};
}

Resultado<std::optional<std::string>> lerArquivoInteiro(const std::filesystem::path& arquivo, size_t teto) {
  int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return falha(erroDoSistema());
  }
  std::string conteudo;
  char bloco[64 * 1024];
  while (true) {
    ssize_t lidos = ::read(fd, bloco, sizeof bloco);
    if (lidos < 0 && errno == EINTR) continue;
    if (lidos < 0) {
      std::string texto = erroDoSistema();
      ::close(fd);
      return falha(texto);
    }
    if (lidos == 0) break;
    if (conteudo.size() + static_cast<size_t>(lidos) > teto) {
      ::close(fd);
      return falha("file larger than " + std::to_string(teto) + " bytes");
    }
    conteudo.append(bloco, static_cast<size_t>(lidos));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(conteudo));
}

}  // namespace qrv
