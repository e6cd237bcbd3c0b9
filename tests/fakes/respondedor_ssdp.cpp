#include "tests/fakes/respondedor_ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string_view>

#include "base/texto.h"
#include "tests/fakes/soquete.h"

namespace qrv::fakes {

namespace {

// The value of a header of an M-SEARCH, names without regard to case; empty when absent.
std::string cabecalho(std::string_view texto, std::string_view nome) {
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find("\r\n", inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view linha = texto.substr(inicio, fim - inicio);
    inicio = fim + 2;
    auto doisPontos = linha.find(':');
    if (doisPontos != std::string_view::npos && iguaisSemCaixa(aparar(linha.substr(0, doisPontos)), nome)) {
      return std::string(aparar(linha.substr(doisPontos + 1)));
    }
  }
  return {};
}

}  // namespace

RespondedorSSDP::RespondedorSSDP(std::string endereco, std::vector<respostaSSDP> respostas,
                                 std::chrono::milliseconds atrasoMaximo)
    : endereco_(std::move(endereco)), respostas_(std::move(respostas)), atrasoMaximo_(atrasoMaximo) {
  grupo_ = abrirSoquete(SOCK_DGRAM, "0.0.0.0", 1900);
  ip_mreq membro{};
  ::inet_pton(AF_INET, "239.255.255.250", &membro.imr_multiaddr);
  ::inet_pton(AF_INET, "127.0.0.1", &membro.imr_interface);  // loopback: nothing leaves the machine
  if (::setsockopt(grupo_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membro, sizeof membro) != 0) {
    ::close(grupo_);
    throw std::runtime_error("fake SSDP device cannot join the multicast group on loopback");
  }
  try {
    resposta_ = abrirSoquete(SOCK_DGRAM, endereco_, 0);
  } catch (...) {
    ::close(grupo_);
    throw;
  }
  parar_ = ::eventfd(0, EFD_CLOEXEC);
  linha_ = std::thread([this] { atender(); });
}

RespondedorSSDP::~RespondedorSSDP() {
  uint64_t um = 1;
  (void)::write(parar_, &um, sizeof um);
  linha_.join();
  ::close(parar_);
  ::close(resposta_);
  ::close(grupo_);
}

void RespondedorSSDP::atender() {
  std::mt19937 sorte(std::random_device{}());
  std::array<char, 4096> buffer;
  while (true) {
    pollfd p[2] = {{grupo_, POLLIN, 0}, {parar_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    sockaddr_in quem{};
    socklen_t tamanho = sizeof quem;
    ssize_t lidos = ::recvfrom(grupo_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&quem), &tamanho);
    if (lidos <= 0) continue;
    std::string_view texto(buffer.data(), static_cast<size_t>(lidos));
    if (!texto.starts_with("M-SEARCH * HTTP/1.1\r\n")) continue;  // NOTIFYs and stray answers
    ++buscas_;
    std::string alvo = cabecalho(texto, "ST");
    int mx = std::clamp(std::atoi(cabecalho(texto, "MX").c_str()), 0, 5);
    auto teto = std::min<std::chrono::milliseconds>(std::chrono::seconds(mx), atrasoMaximo_);

    std::vector<const respostaSSDP*> escolhidas;
    for (const auto& r : respostas_) {
      if (alvo == "ssdp:all" || r.ST == alvo) escolhidas.push_back(&r);
    }
    if (escolhidas.empty()) continue;
    std::uniform_int_distribution<long> espera(0, teto.count());
    auto ate = std::chrono::milliseconds(espera(sorte));
    // Wait, but wake for a stop request.
    pollfd s{parar_, POLLIN, 0};
    if (::poll(&s, 1, static_cast<int>(ate.count())) > 0) return;
    for (const auto* r : escolhidas) {
      (void)::sendto(resposta_, r->Texto.data(), r->Texto.size(), 0, reinterpret_cast<sockaddr*>(&quem), sizeof quem);
    }
  }
}

}  // namespace qrv::fakes
