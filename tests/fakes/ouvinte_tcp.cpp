#include "tests/fakes/ouvinte_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "tests/fakes/soquete.h"

namespace qrv::fakes {

OuvinteTCP::OuvinteTCP(const std::string& endereco, int porta) {
  escuta_ = abrirSoquete(SOCK_STREAM, endereco, porta);
  if (::listen(escuta_, 64) != 0) {
    ::close(escuta_);
    throw std::runtime_error("fake listener cannot listen on " + endereco + ":" + std::to_string(porta));
  }
  parar_ = ::eventfd(0, EFD_CLOEXEC);
  linha_ = std::thread([this] {
    while (true) {
      pollfd p[2] = {{escuta_, POLLIN, 0}, {parar_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      int conexao = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conexao >= 0) {
        ++conexoes_;
        ::close(conexao);
      }
    }
  });
}

OuvinteTCP::~OuvinteTCP() {
  uint64_t um = 1;
  (void)::write(parar_, &um, sizeof um);
  linha_.join();
  ::close(parar_);
  ::close(escuta_);
}

}  // namespace qrv::fakes
