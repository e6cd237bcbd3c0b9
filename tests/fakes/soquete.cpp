#include "tests/fakes/soquete.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qrv::fakes {

int abrirSoquete(int tipo, const std::string& endereco, int porta) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(porta));
  std::string onde = endereco + ":" + std::to_string(porta);
  if (::inet_pton(AF_INET, endereco.c_str(), &local.sin_addr) != 1) throw std::runtime_error("bad fake address " + onde);
  int fd = ::socket(AF_INET, tipo | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for " + onde);
  int sim = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::string motivo = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("fake cannot bind " + onde + ": " + motivo);
  }
  return fd;
}

}  // namespace qrv::fakes
