// The HTTP client reading a server's answer: a loopback server writes the input as its whole
// answer to every connection (so a redirect to itself comes back to the same bytes). The body
// kept never passes the cap, and the exchange always ends within its limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/http.h"
#include "escuta.h"
#include "exigir.h"

namespace {


std::mutex mu;
std::string resposta;  // guarded by mu
int porta = 0;

void servir(int ouvinte) {
  while (true) {
    int c = ::accept(ouvinte, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c] {
      lerCabecalhoDoPedido(c);
      std::string texto;
      {
        std::lock_guard trava(mu);
        texto = resposta;
      }
      for (size_t enviado = 0; enviado < texto.size();) {
        ssize_t n = ::send(c, texto.data() + enviado, texto.size() - enviado, MSG_NOSIGNAL);
        if (n <= 0) break;
        enviado += static_cast<size_t>(n);
      }
      ::close(c);
    }).detach();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::thread(servir, escutarNoLoopback(porta)).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  {
    std::lock_guard trava(mu);
    resposta.assign(reinterpret_cast<const char*>(dados), tamanho);
  }
  qrv::http::Pedido pedido;
  pedido.Endereco = "http://127.0.0.1:" + std::to_string(porta) + "/x";
  pedido.Limite = std::chrono::seconds(3);
  pedido.Teto = 16;
  auto antes = std::chrono::steady_clock::now();
  auto r = qrv::http::obter(pedido);
  exigir(std::chrono::steady_clock::now() - antes < std::chrono::seconds(8));
  if (r) {
    exigir(r->Corpo.size() <= pedido.Teto);
    exigir(r->Status >= 0 && r->Status < 1000);
  } else {
    exigir(!r.error().texto.empty());
  }
  return 0;
}
