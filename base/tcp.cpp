/*
 * Opens TCP connections under a deadline: conectar turns the numeric address into a sockaddr,
 * takes a non-blocking socket from abrirSoquete and waits with poll until the connect settles or
 * time runs out. Conexao owns the descriptor as soon as it exists, so each failure after that
 * closes it. On success the socket is set back to blocking mode before the caller gets it.
 */
#include "base/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/texto.h"

namespace qrv::tcp {

int abrirSoquete(int familia, int tipo, bool semBloqueio) {
  int fd = ::socket(familia, tipo, 0);
  if (fd < 0) return -1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      (semBloqueio && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0)) {
    // close may overwrite errno, and callers word the failure from it.
    int erro = errno;
    ::close(fd);
    errno = erro;
    return -1;
  }
  return fd;
}

Resultado<Conexao> conectar(const std::string& endereco, int porta, std::chrono::milliseconds limite) {
  if (porta <= 0 || porta > 65535) return falha("endereço inválido: " + endereco);
  // Numeric only: a host name would be looked up, and a lookup has no deadline of ours.
  addrinfo dica{};
  dica.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  std::string textoDaPorta = std::to_string(porta);
  if (::getaddrinfo(endereco.c_str(), textoDaPorta.c_str(), &dica, &lista) != 0 || !lista)
    return falha("endereço inválido: " + endereco);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guarda(lista, ::freeaddrinfo);

  int fd = abrirSoquete(lista->ai_family, SOCK_STREAM, true);
  if (fd < 0) return falha(erroDoSistema());
  Conexao conexao(fd);

  if (::connect(fd, lista->ai_addr, lista->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return falha(erroDoSistema());
    auto prazo = std::chrono::steady_clock::now() + limite;
    while (true) {
      // Recomputed on every turn, so a poll cut short by a signal does not restart the whole
      // limit: with 3000 ms given and a signal after 1000, the next poll waits about 2000. A rest
      // below 1 ms truncates to 0 and counts as timed out.
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return falha(erroDoSistema(ETIMEDOUT));
      pollfd p{fd, POLLOUT, 0};
      int pronto = ::poll(&p, 1, static_cast<int>(resta.count()));
      if (pronto < 0 && errno == EINTR) continue;
      if (pronto < 0) return falha(erroDoSistema());
      if (pronto == 0) return falha(erroDoSistema(ETIMEDOUT));
      // Writable only means the attempt has ended; SO_ERROR tells whether it connected (0) or why
      // not.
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
