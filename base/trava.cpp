/*
 * Takes an exclusive flock on a file, either waiting (esperar) or giving up at once (tentar). The
 * lock lives with the open descriptor, which moves into the returned object. After a lock is
 * taken, aindaNoCaminho tells whether the path still leads to the locked file.
 */
#include "base/trava.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/textos_do_sistema.h"

namespace qrv {

namespace fs = std::filesystem;

namespace {

Descritor abrir(const fs::path& arquivo, mode_t modo) {
  return Descritor(::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, modo));
}

}  // namespace

Resultado<TravaDeArquivo> TravaDeArquivo::esperar(const fs::path& arquivo, mode_t modo) {
  Descritor aberto = abrir(arquivo, modo);
  if (aberto.descritor() < 0) return falha(explicarErroDoSistema());
  while (::flock(aberto.descritor(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return TravaDeArquivo(std::move(aberto), arquivo);
}

std::optional<TravaDeArquivo> TravaDeArquivo::tentar(const fs::path& arquivo, mode_t modo) {
  Descritor aberto = abrir(arquivo, modo);
  if (aberto.descritor() < 0) return std::nullopt;
  int r;
  while ((r = ::flock(aberto.descritor(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Only EWOULDBLOCK means another holder has it; a different flock error still yields a hold, as
  // in esperar.
  if (r != 0 && errno == EWOULDBLOCK) return std::nullopt;
  return TravaDeArquivo(std::move(aberto), arquivo);
}

bool TravaDeArquivo::aindaNoCaminho() const {
  struct stat aberto {}, noCaminho {};
  // Inode numbers are unique only within one device, so both must match; a path that no longer
  // exists answers false.
  return ::fstat(arquivo_.descritor(), &aberto) == 0 && ::stat(caminho_.c_str(), &noCaminho) == 0 &&
         aberto.st_dev == noCaminho.st_dev && aberto.st_ino == noCaminho.st_ino;
}

}  // namespace qrv
