#include "tests/discovery/espacos.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/processo.h"

namespace qrv::teste {

namespace {

void rodarIp(const std::vector<std::string>& argumentos) {
  std::vector<std::string> linha = {"ip"};
  linha.insert(linha.end(), argumentos.begin(), argumentos.end());
  auto r = processo::rodar(linha, std::chrono::seconds(20));
  if (!r || r->Status != 0) {
    std::string texto;
    for (const auto& a : linha) texto += a + " ";
    throw std::runtime_error(texto + ": " + (r ? r->Texto : r.error().texto));
  }
}

}  // namespace

Espaco::Espaco(const std::string& nome) : nome_("qrv-" + nome + "-" + std::to_string(::getpid())) {
  // A namespace left by a crashed run of the same process id would make the add fail.
  (void)processo::rodar({"ip", "netns", "del", nome_}, std::chrono::seconds(20));
  rodarIp({"netns", "add", nome_});
  ip({"link", "set", "lo", "up"});
}

Espaco::~Espaco() { (void)processo::rodar({"ip", "netns", "del", nome_}, std::chrono::seconds(20)); }

void Espaco::ip(const std::vector<std::string>& argumentos) const {
  std::vector<std::string> linha = {"-n", nome_};
  linha.insert(linha.end(), argumentos.begin(), argumentos.end());
  rodarIp(linha);
}

void Espaco::dentro(const std::function<void()>& trabalho) const {
  std::exception_ptr falhou;
  std::thread fio([&] {
    try {
      int fd = ::open(("/run/netns/" + nome_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open namespace " + nome_);
      int entrou = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (entrou != 0) throw std::runtime_error("cannot enter namespace " + nome_);
      trabalho();
    } catch (...) {
      falhou = std::current_exception();
    }
  });
  fio.join();
  if (falhou) std::rethrow_exception(falhou);
}

void ligar(const Espaco& ladoA, const std::string& nomeA, const std::string& enderecoA, const Espaco& ladoB,
           const std::string& nomeB, const std::string& enderecoB) {
  rodarIp({"link", "add", nomeA, "netns", ladoA.nome(), "type", "veth", "peer", "name", nomeB, "netns", ladoB.nome()});
  ladoA.ip({"addr", "add", enderecoA, "dev", nomeA});
  ladoB.ip({"addr", "add", enderecoB, "dev", nomeB});
  ladoA.ip({"link", "set", nomeA, "up"});
  ladoB.ip({"link", "set", nomeB, "up"});
}

MembroDoGrupo::MembroDoGrupo(const Espaco& espaco, const std::string& endereco) {
  espaco.dentro([&] {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    ip_mreq membro{};
    ::inet_pton(AF_INET, "239.255.255.250", &membro.imr_multiaddr);
    ::inet_pton(AF_INET, endereco.c_str(), &membro.imr_interface);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membro, sizeof membro) != 0) {
      throw std::runtime_error("cannot join the SSDP group on " + endereco);
    }
  });
}

MembroDoGrupo::~MembroDoGrupo() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qrv::teste
