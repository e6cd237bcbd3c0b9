#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

// A listening socket on 127.0.0.1 at a port the system picks, for a target's own peer; the port
// goes to `porta`. A target that cannot have one cannot run, so it aborts.
inline int escutarNoLoopback(int& porta) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tamanho = sizeof endereco;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
    std::abort();
  porta = ntohs(endereco.sin_port);
  return s;
}

// Reads a request's head from the connection and drops it: the target's peer answers the same
// bytes whatever was asked. Bounded in size and in each wait, so a stuck client never holds it.
inline void lerCabecalhoDoPedido(int conexao) {
  std::string pedido;
  char b[4096];
  while (pedido.find("\r\n\r\n") == std::string::npos && pedido.size() < 65536) {
    pollfd p{conexao, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(conexao, b, sizeof b, 0);
    if (n <= 0) break;
    pedido.append(b, static_cast<size_t>(n));
  }
}
