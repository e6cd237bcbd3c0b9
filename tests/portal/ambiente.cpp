/*
 * Gives the portal tests real loopback sockets and a fixture that redirects the portal address.
 * Each port object keeps its descriptor open for its whole life, so its port stays reserved;
 * whether listen was called decides if a client is refused or left waiting. The fixture changes
 * process-wide settings, so its tests can't overlap within one process.
 */
#include "tests/portal/ambiente.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "portal/portal.h"

namespace qrv::teste {

void escreverArquivo(const std::filesystem::path& caminho, const std::string& conteudo) {
  std::ofstream(caminho, std::ios::binary) << conteudo;
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system chooses.
int socketNoLoopback(int& porta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t tamanho = sizeof endereco;
  // The zeroed port asks the system to choose one; getsockname then writes the choice back into
  // endereco.
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    throw std::runtime_error("não consegui abrir uma porta no loopback");
  }
  porta = ntohs(endereco.sin_port);
  return s;
}

std::string noLoopback(int porta) { return "http://127.0.0.1:" + std::to_string(porta); }

}  // namespace

PortaFechada::PortaFechada() { socket_ = socketNoLoopback(porta_); }
PortaFechada::~PortaFechada() { ::close(socket_); }
std::string PortaFechada::endereco() const { return noLoopback(porta_); }

PortaMuda::PortaMuda() {
  socket_ = socketNoLoopback(porta_);
  // The kernel completes handshakes into this queue without any accept call.
  if (::listen(socket_, 16) != 0) throw std::runtime_error("listen falhou");
}
PortaMuda::~PortaMuda() { ::close(socket_); }
std::string PortaMuda::endereco() const { return noLoopback(porta_); }

void ComPortalFalso::SetUp() { apontarPara(falso.endereco()); }

void ComPortalFalso::TearDown() {
  ::unsetenv("QRV_PORTAL");
  qrv::portal::definirApkPadrao("");
}

void ComPortalFalso::apontarPara(const std::string& base) {
  ::setenv("QRV_PORTAL", base.c_str(), 1);
  qrv::portal::definirApkPadrao("");
}

}  // namespace qrv::teste
