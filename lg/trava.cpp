#include "lg/trava.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qrv::lg {

TravaDoArquivo::TravaDoArquivo(std::mutex& mu, const std::filesystem::path& arquivo) : trava_(mu) {
  descritor_ = ::open((arquivo.string() + ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descritor_ < 0) return;
  while (::flock(descritor_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TravaDoArquivo::~TravaDoArquivo() {
  if (descritor_ >= 0) ::close(descritor_);
}

}  // namespace qrv::lg
