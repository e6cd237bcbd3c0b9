#include "discovery/ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <functional>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/descritor.h"
#include "base/fios.h"
#include "base/http.h"
#include "base/tcp.h"
#include "base/texto.h"
#include "discovery/redes.h"
#include "discovery/xml.h"

namespace qrv::discovery {

namespace {

constexpr const char* kGrupo = "239.255.255.250";
constexpr uint16_t kPortaSSDP = 1900;
constexpr std::array kAlvos{"ssdp:all", "urn:dial-multiscreen-org:service:dial:1"};

std::string busca(std::string_view alvo) {
  std::string texto = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ";
  texto += alvo;
  texto += "\r\n\r\n";
  return texto;
}

// One round: each target once from each address. Without IP_MULTICAST_IF a datagram leaves only
// by the default route, which on a computer with a VPN up is the VPN, so the LAN would hear
// nothing. Errors of sending are ignored: another interface, or the next round, may do.
void enviarBuscas(int fd, const std::vector<std::string>& saidas) {
  sockaddr_in grupo{};
  grupo.sin_family = AF_INET;
  grupo.sin_port = htons(kPortaSSDP);
  ::inet_pton(AF_INET, kGrupo, &grupo.sin_addr);
  auto enviar = [&] {
    for (std::string_view alvo : kAlvos) {
      std::string texto = busca(alvo);
      (void)::sendto(fd, texto.data(), texto.size(), 0, reinterpret_cast<sockaddr*>(&grupo), sizeof grupo);
    }
  };
  if (saidas.empty()) {
    enviar();
    return;
  }
  for (const auto& saida : saidas) {
    in_addr interface{};
    if (::inet_pton(AF_INET, saida.c_str(), &interface) != 1) continue;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) continue;
    enviar();
  }
}

struct Respostas {
  std::map<std::string, std::string> servidores;
  std::map<std::string, std::string> enderecos;
};

// Sends the first round, then reads answers until the listening time is over, sending the second
// round when its time comes. `trava` guards `respostas.servidores`, which description threads
// read while this goes on; `aoLocalizar` is called, on this thread, with each sender's first
// LOCATION.
void escutar(int fd, const std::vector<std::string>& saidas, const limitesSSDP& limites, Respostas& respostas,
             std::mutex& trava,
             const std::function<void(const std::string& quem, const std::string& endereco)>& aoLocalizar) {
  auto agora = std::chrono::steady_clock::now();
  auto prazo = agora + limites.Escuta;
  // A plain time and a flag rather than an optional time: GCC 12 under ThreadSanitizer takes the
  // optional's value for uninitialised.
  const auto segunda = agora + limites.Rodada;
  bool segundaPendente = true;
  enviarBuscas(fd, saidas);
  std::array<char, kTamanhoDoDatagrama> buffer;
  while (true) {
    agora = std::chrono::steady_clock::now();
    if (segundaPendente && agora >= segunda) {
      enviarBuscas(fd, saidas);
      segundaPendente = false;
    }
    auto ate = segundaPendente && segunda < prazo ? segunda : prazo;
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(ate - agora);
    if (agora >= prazo) return;
    pollfd p{fd, POLLIN, 0};
    int pronto = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(resta.count(), 0)));
    if (pronto < 0 && errno == EINTR) continue;
    if (pronto < 0) return;
    if (pronto == 0) continue;
    sockaddr_in remetente{};
    socklen_t tamanho = sizeof remetente;
    // A longer datagram is cut to the buffer's size.
    ssize_t lidos = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&remetente), &tamanho);
    if (lidos < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char texto[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &remetente.sin_addr, texto, sizeof texto);
    std::string quem = texto;
    auto cabecalhos = lerCabecalhosSSDP(std::string_view(buffer.data(), static_cast<size_t>(lidos)));
    {
      std::lock_guard guarda(trava);
      if (!respostas.servidores.contains(quem) && respostas.servidores.size() >= kRemetentesNoMaximo) continue;
      std::string& servidores = respostas.servidores[quem];
      if (servidores.size() < kTetoDoServidor) {
        servidores.append(cabecalhos.Servidores, 0, kTetoDoServidor - servidores.size());
      }
    }
    if (cabecalhos.Endereco && respostas.enderecos.emplace(quem, *cabecalhos.Endereco).second) {
      aoLocalizar(quem, *cabecalhos.Endereco);
    }
  }
}

}  // namespace

cabecalhosSSDP lerCabecalhosSSDP(std::string_view datagrama) {
  cabecalhosSSDP saida;
  size_t inicio = 0;
  while (inicio <= datagrama.size()) {
    size_t fim = datagrama.find("\r\n", inicio);
    std::string_view linha = datagrama.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    inicio = fim == std::string_view::npos ? datagrama.size() + 1 : fim + 2;

    auto doisPontos = linha.find(':');
    if (doisPontos == std::string_view::npos) continue;
    std::string_view nome = aparar(linha.substr(0, doisPontos));
    std::string_view valor = aparar(linha.substr(doisPontos + 1));
    if (iguaisSemCaixa(nome, "server")) {
      saida.Servidores += ' ';
      saida.Servidores += valor;
    } else if (iguaisSemCaixa(nome, "location") && !saida.Endereco) {
      saida.Endereco = std::string(valor);
    }
  }
  return saida;
}

std::optional<anuncio> lerDescricao(std::string_view xml) {
  auto campos = textosDosFilhos(xml, {"device"});
  if (!campos) return std::nullopt;
  auto campo = [&](const char* nome) {
    auto achado = campos->find(nome);
    return achado == campos->end() ? std::string() : achado->second;
  };
  anuncio lido{.nome = campo("friendlyName"),
               .marca = campo("manufacturer"),
               .modelo = campo("modelName"),
               .servidor = {},
               .udn = std::string(aparar(campo("UDN"))),
               .tipo = std::string(aparar(campo("deviceType")))};
  if (lido.nome.empty()) return std::nullopt;
  return lido;
}

std::map<std::string, anuncio> ouvirSSDP(const limitesSSDP& limites, const AoAnunciar& aoAnunciar) {
  return ouvirSSDP(enderecosProprios(), limites, aoAnunciar);
}

std::map<std::string, anuncio> ouvirSSDP(const std::vector<std::string>& saidas, const limitesSSDP& limites,
                                         const AoAnunciar& aoAnunciar) {
  std::map<std::string, anuncio> resultado;
  Descritor soquete(tcp::abrirSoquete(AF_INET, SOCK_DGRAM));
  if (soquete.descritor() < 0) return resultado;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(soquete.descritor(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return resultado;

  std::mutex trava;  // guards resultado and respostas.servidores
  Respostas respostas;
  // Each description is asked for as soon as its LOCATION arrives, so a device can be shown
  // while the others are still answering.
  auto buscar = [&](const std::string& quem, const std::string& endereco) {
    http::Pedido pedido;
    pedido.Endereco = endereco;
    pedido.Limite = limites.Descricao;
    pedido.Teto = limites.Teto;
    auto resposta = http::obter(pedido);
    if (!resposta) return;
    auto lido = lerDescricao(resposta->Corpo);
    if (!lido) return;
    {
      std::lock_guard guarda(trava);
      if (auto s = respostas.servidores.find(quem); s != respostas.servidores.end()) lido->servidor = s->second;
      resultado[quem] = *lido;
    }
    if (aoAnunciar) aoAnunciar(quem, *lido);
  };
  std::vector<FioUnido> pedidos;
  escutar(soquete.descritor(), saidas, limites, respostas, trava, [&](const std::string& quem, const std::string& endereco) {
    try {
      pedidos.emplace_back([&buscar, quem, endereco] { buscar(quem, endereco); });
    } catch (const std::system_error&) {
      // No thread to spare: this device is left out, like one whose description failed.
    }
  });
  pedidos.clear();
  // The SERVER values of answers that came after a description was read count too.
  for (auto& [quem, lido] : resultado) {
    if (auto s = respostas.servidores.find(quem); s != respostas.servidores.end()) lido.servidor = s->second;
  }
  return resultado;
}

}  // namespace qrv::discovery
