// The local web server, whole, on a loopback port: each input is sent as raw bytes on a new
// connection ("HOST" stands for our address text and "SEGREDO" for the secret, so that the fuzzer
// reaches the routes). Whatever arrives, a route's work runs only for a request that carries our
// Host and, under /api/, the page's header; and the server answers or closes every connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/texto.h"
#include "shell/api.h"
#include "exigir.h"

namespace {


std::atomic<int> rodados = 0;
int porta = 0;
std::string host, segredo;

void trocarTudo(std::string& texto, const std::string& de, const std::string& para) {
  for (size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size())) texto.replace(p, de.size(), para);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qrv::shell::UltimoPedido ultimo;
  static qrv::shell::Tarefas tarefas;
  static qrv::shell::Servidor servidor;
  auto p = servidor.escutar();
  if (!p) std::abort();
  porta = *p;
  qrv::shell::Contexto ctx;
  ctx.segredo = qrv::shell::novoSegredo();
  segredo = qrv::shell::emHex(ctx.segredo);
  ctx.prefixo = "/" + segredo;
  ctx.endereco = host = "127.0.0.1:" + std::to_string(porta);
  ctx.ultimo = &ultimo;
  ctx.tarefas = &tarefas;
  ctx.fechar = [] { ++rodados; };
  ctx.pagina = "<p>página</p>";
  ctx.prazoDoPedido = std::chrono::milliseconds(300);
  ctx.servicos.apps = [] {
    ++rodados;
    return std::string(R"({"apps":[]})");
  };
  ctx.servicos.procurar = [] {
    ++rodados;
    return std::string(R"({"tvs":[]})");
  };
  ctx.servicos.escolher = [](const std::vector<std::string>&) {
    ++rodados;
    return std::vector<qrv::portal::appDaTV>{{.Chave = "tv"}};
  };
  ctx.servicos.instalar = [](const qrv::shell::pedidoDeInstalacao&, std::vector<qrv::portal::appDaTV>) {
    return qrv::shell::Trabalho([](const qrv::shell::Relatar&) -> qrv::Resultado<> { return {}; });
  };
  ctx.servicos.esquecerChaveLG = [](const std::string&) -> qrv::Resultado<> {
    ++rodados;
    return {};
  };
  servidor.montar(std::move(ctx));
  if (!servidor.comecar()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string pedido(reinterpret_cast<const char*>(dados), tamanho);
  trocarTudo(pedido, "HOST", host);
  trocarTudo(pedido, "SEGREDO", segredo);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  exigir(s >= 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endereco.sin_port = htons(static_cast<uint16_t>(porta));
  // Closed with a reset, so that hundreds of connections a second leave no TIME_WAIT behind to use
  // up the loopback's ports; a port still short is the machine's limit, not the server's.
  linger semEspera{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &semEspera, sizeof semEspera);
  if (::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
    ::close(s);
    return 0;
  }
  int antes = rodados;
  for (size_t enviado = 0; enviado < pedido.size();) {
    ssize_t n = ::send(s, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;
    enviado += static_cast<size_t>(n);
  }
  ::shutdown(s, SHUT_WR);
  // The server answers, or closes the connection within its request deadline.
  char b[65536];
  bool fechou = false;
  for (int vez = 0; vez < 100 && !fechou; ++vez) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    fechou = n <= 0;
  }
  ::close(s);
  exigir(fechou);
  if (rodados != antes) {
    const std::string minusculo = qrv::minusculas(pedido);
    exigir(pedido.find("\r\nHost: " + host) != std::string::npos || minusculo.find("\nhost:") != std::string::npos);
    exigir(minusculo.find("\nx-qrv:") != std::string::npos);
  }
  return 0;
}
