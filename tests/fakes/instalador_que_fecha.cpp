/*
 * Answers package uploads on port 80 of one address, asking for Digest credentials and closing the
 * connection after each exchange. The constructor binds the socket and starts a thread that serves
 * one connection at a time; the destructor wakes that thread through an eventfd and joins it.
 * Nothing but the counter behind the nonce ties a 401 to the request that answers it, since the
 * two come on separate connections.
 */
#include "tests/fakes/instalador_que_fecha.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "base/texto.h"
#include "tests/fakes/aparelho.h"
#include "tests/fakes/soquete.h"

namespace qrv::fakes {

namespace {

void enviarTudo(int conexao, const std::string& texto) {
  size_t enviado = 0;
  while (enviado < texto.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that already
    // closed into an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(conexao, texto.data() + enviado, texto.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) return;
    enviado += static_cast<size_t>(n);
  }
}

// The value of a header in a raw request head, names compared without regard to case.
std::string cabecalho(std::string_view cabeca, std::string_view nome) {
  size_t i = 0;
  // Starting at the first line break skips the request line. The first match wins, and an absent
  // header gives an empty string.
  while ((i = cabeca.find("\r\n", i)) != std::string_view::npos) {
    i += 2;
    size_t fim = cabeca.find("\r\n", i);
    std::string_view linha = cabeca.substr(i, fim == std::string_view::npos ? std::string_view::npos : fim - i);
    size_t dois = linha.find(':');
    if (dois != std::string_view::npos && iguaisSemCaixa(aparar(linha.substr(0, dois)), nome)) {
      return std::string(aparar(linha.substr(dois + 1)));
    }
  }
  return {};
}

}  // namespace

InstaladorQueFecha::InstaladorQueFecha(const std::string& endereco, std::string senha, bool leSemSenha)
    : senha_(std::move(senha)), leSemSenha_(leSemSenha) {
  escuta_ = abrirSoquete(SOCK_STREAM, endereco, 80);
  if (::listen(escuta_, 16) != 0) {
    ::close(escuta_);
    throw std::runtime_error("fake Roku installer cannot listen on " + endereco + ":80");
  }
  parar_ = ::eventfd(0, EFD_CLOEXEC);
  linha_ = std::thread([this] {
    while (true) {
      pollfd p[2] = {{escuta_, POLLIN, 0}, {parar_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      // Checked before accept, so a stop wins over a connection still waiting.
      if (p[1].revents != 0) return;
      int conexao = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conexao < 0) continue;
      atender(conexao);
      ::close(conexao);
    }
  });
}

InstaladorQueFecha::~InstaladorQueFecha() {
  uint64_t um = 1;
  (void)::write(parar_, &um, sizeof um);
  // Waits for any exchange in progress; the descriptors are closed only afterwards because the
  // thread still uses them.
  linha_.join();
  ::close(parar_);
  ::close(escuta_);
}

void InstaladorQueFecha::atender(int conexao) {
  // Limits each recv, not the whole request.
  timeval limite{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(conexao, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  std::string lido;
  char bloco[65536];
  size_t fimDaCabeca = std::string::npos;
  while (fimDaCabeca == std::string::npos) {
    ssize_t n = ::recv(conexao, bloco, sizeof bloco, 0);
    if (n <= 0) return;
    bytes_ += static_cast<size_t>(n);
    lido.append(bloco, static_cast<size_t>(n));
    fimDaCabeca = lido.find("\r\n\r\n");
  }
  const std::string cabeca = lido.substr(0, fimDaCabeca);
  // The leading zero makes a missing header read as 0 instead of making stoul throw; "120" becomes
  // "0120", still 120 in base ten.
  const size_t tamanho = std::stoul("0" + cabecalho(cabeca, "Content-Length"));
  // Body bytes that came along with the head: 1000 read with the head ending at 300 leaves 696.
  size_t corpoLido = lido.size() - fimDaCabeca - 4;
  auto lerCorpo = [&] {
    while (corpoLido < tamanho) {
      ssize_t n = ::recv(conexao, bloco, sizeof bloco, 0);
      if (n <= 0) return false;
      bytes_ += static_cast<size_t>(n);
      corpoLido += static_cast<size_t>(n);
    }
    return true;
  };

  // Rebuilt from the counter: 0 gives 1589983213, and after one refusal 1589983214. An accepted
  // upload leaves it unchanged.
  const std::string nonce = formatar("%010d", 1589983213 + proximo_);
  if (!digestDoInstaladorConfere(cabecalho(cabeca, "Authorization"), "POST", senha_, nonce)) {
    ++proximo_;
    ++desafios_;
    // Without this read, the close finds unread data and TCP may reset the connection before the
    // client sees the 401.
    if (leSemSenha_) lerCorpo();
    const std::string novo = formatar("%010d", 1589983213 + proximo_);
    enviarTudo(conexao, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop=\"auth\", realm=\"rokudev\", "
                        "nonce=\"" + novo + "\"\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
    return;
  }
  // A body cut short gets no reply and is not counted as an upload.
  if (!lerCorpo()) return;
  ++envios_;
  const std::string pagina =
      paginaDoInstalador("json", {{"success", formatar("Application Received: %zu bytes stored.", corpoLido)},
                                  {"success", "Install Success."}});
  enviarTudo(conexao, formatar("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n"
                               "Connection: close\r\n\r\n",
                               pagina.size()) +
                          pagina);
}

}  // namespace qrv::fakes
