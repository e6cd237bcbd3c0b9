#include "base/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 with the given backlog, never accepting.
struct Ouvinte {
  int fd;
  int porta;
  explicit Ouvinte(int fila) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, fila);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    porta = ntohs(a.sin_port);
  }
  ~Ouvinte() { ::close(fd); }
};

TEST(Tcp, ConectaEmQuemEscuta) {
  Ouvinte ouvinte(8);
  auto c = qrv::tcp::conectar("127.0.0.1", ouvinte.porta, 700ms);
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_GE(c->descritor(), 0);
}

TEST(Tcp, PortaFechadaRecusaLogo) {
  int porta;
  {
    Ouvinte fechado(1);
    porta = fechado.porta;
  }
  auto antes = std::chrono::steady_clock::now();
  auto c = qrv::tcp::conectar("127.0.0.1", porta, 60s);
  EXPECT_FALSE(c);
  // The refusal ends it, not the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 30s);
}

TEST(Tcp, DesisteNoPrazo) {
  // With its accept queue full, the listener drops further SYNs: the connect hangs.
  Ouvinte cheio(0);
  std::vector<qrv::tcp::Conexao> enchendo;
  for (int i = 0; i < 4; ++i) {
    if (auto c = qrv::tcp::conectar("127.0.0.1", cheio.porta, 300ms)) enchendo.push_back(std::move(*c));
  }
  auto antes = std::chrono::steady_clock::now();
  auto c = qrv::tcp::conectar("127.0.0.1", cheio.porta, 300ms);
  auto gasto = std::chrono::steady_clock::now() - antes;
  EXPECT_FALSE(c);
  EXPECT_GE(gasto, 250ms);
  EXPECT_LT(gasto, 2s);
}

TEST(Tcp, EnderecoInvalido) {
  EXPECT_FALSE(qrv::tcp::conectar("127.0.0.256", 80, 100ms));
  EXPECT_FALSE(qrv::tcp::conectar("localhost", 80, 100ms));
  EXPECT_FALSE(qrv::tcp::conectar("127.0.0.1", 0, 100ms));
}

}  // namespace
