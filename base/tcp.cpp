#include "base/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/texto.h"

namespace qrv::tcp {

int abrirSoquete(int familia, int tipo, bool semBloqueio) {
  int fd = ::socket(familia, tipo, 0);
  if (fd < 0) return -1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      (semBloqueio && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0)) {
    int erro = errno;
    ::close(fd);
    errno = erro;
    return -1;
  }
  return fd;
}

Resultado<Conexao> conectar(const std::string& endereco, int porta, std::chrono::milliseconds limite) {
  sockaddr_in alvo{};
  alvo.sin_family = AF_INET;
  alvo.sin_port = htons(static_cast<uint16_t>(porta));
  if (porta <= 0 || porta > 65535 || ::inet_pton(AF_INET, endereco.c_str(), &alvo.sin_addr) != 1) {
    return falha("endereço inválido: " + endereco);
  }
  int fd = abrirSoquete(AF_INET, SOCK_STREAM, true);
  if (fd < 0) return falha(erroDoSistema());
  Conexao conexao(fd);

  if (::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo) != 0) {
    if (errno != EINPROGRESS) return falha(erroDoSistema());
    auto prazo = std::chrono::steady_clock::now() + limite;
    while (true) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return falha(erroDoSistema(ETIMEDOUT));
      pollfd p{fd, POLLOUT, 0};
      int pronto = ::poll(&p, 1, static_cast<int>(resta.count()));
      if (pronto < 0 && errno == EINTR) continue;
      if (pronto < 0) return falha(erroDoSistema());
      if (pronto == 0) return falha(erroDoSistema(ETIMEDOUT));
      int erro = 0;
      socklen_t tamanho = sizeof erro;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho);
      if (erro != 0) return falha(erroDoSistema(erro));
      break;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return conexao;
}

}  // namespace qrv::tcp
