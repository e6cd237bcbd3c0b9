#include "base/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/plataforma.h"
#include "base/texto.h"

namespace qrv {

namespace {

// Makes the rename itself durable: the folder's entry is flushed too. A system that cannot flush
// a folder (some network file systems) still has the file's own content on disk.
void sincronizarPasta(const std::filesystem::path& pasta) {
  int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Resultado<> substituirArquivo(const std::filesystem::path& destino, std::string_view conteudo, mode_t modo) {
  std::string temporario = destino.string() + ".tmp-XXXXXX";
  // Close-on-exec from the start: a child started meanwhile must not hold the file.
  int fd = ::mkostemp(temporario.data(), O_CLOEXEC);
  if (fd < 0) return falha(erroDoSistema());
  bool ok = ::fchmod(fd, modo) == 0;
  size_t escrito = 0;
  while (ok && escrito < conteudo.size()) {
    ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    escrito += static_cast<size_t>(n);
  }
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
  sincronizarPasta(destino.parent_path());
  return {};
}

}  // namespace qrv
