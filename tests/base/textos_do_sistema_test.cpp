#include "base/textos_do_sistema.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "apoio.h"
#include "base/http.h"
#include "base/texto.h"

using namespace std::chrono_literals;
namespace http = qrv::http;

namespace {

// English words the raw texts carry; none may reach a sentence that has one of its own.
bool temIngles(const std::string& texto) {
  for (const char* palavra : {"No ", "Not ", "denied", "file", "directory", "Operation", "Connection", "timed",
                              "transfer", "resolve", "SSL", "closed"}) {
    if (texto.find(palavra) != std::string::npos) return true;
  }
  return false;
}

TEST(TextosDoSistema, CadaCausaComumTemSuaFraseComOQueFazer) {
  struct Caso {
    int codigo;
    const char* trecho;
  } casos[] = {
      {ENOSPC, "disco do computador está cheio: libere espaço"},
      {EDQUOT, "disco do computador está cheio"},
      {EACCES, "não deu permissão"},
      {EPERM, "não deu permissão"},
      {ENOTDIR, "arquivo comum está no lugar de uma pasta"},
      {EROFS, "só para leitura"},
      {ENOENT, "sumiu"},
      {EMFILE, "limite de arquivos abertos"},
      {ENOMEM, "falta memória"},
      {EIO, "erro ao ler ou gravar"},
  };
  for (const auto& caso : casos) {
    std::string frase = qrv::explicarErroDoSistema(caso.codigo);
    EXPECT_NE(frase.find(caso.trecho), std::string::npos) << caso.codigo << ": " << frase;
    EXPECT_NE(frase.find("tente de novo"), std::string::npos) << caso.codigo << ": " << frase;
    EXPECT_FALSE(temIngles(frase)) << caso.codigo << ": " << frase;
  }
}

TEST(TextosDoSistema, CausaRaraGuardaOTextoDoSistemaEntreParenteses) {
  std::string frase = qrv::explicarErroDoSistema(EXDEV);
  EXPECT_NE(frase.find("(" + qrv::erroDoSistema(EXDEV) + ")"), std::string::npos) << frase;
  errno = ENOSPC;
  EXPECT_EQ(qrv::explicarErroDoSistema(), qrv::explicarErroDoSistema(ENOSPC)) << "the current errno is read";
}

TEST(TextosDaTransferencia, CodigosSemRedeParaProvocar) {
  // Name resolution cannot be tried without sending a packet off loopback; its code is enough.
  struct Caso {
    CURLcode codigo;
    const char* detalhe;
    const char* trecho;
  } casos[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: quorvanos.com.br", "o nome não foi encontrado"},
      {CURLE_COULDNT_CONNECT, "Failed to connect to 10.0.0.1 port 80: No route to host", "não consegui chegar"},
      {CURLE_HTTP2_STREAM, "", "caiu no meio"},
      {CURLE_TOO_MANY_REDIRECTS, "", "(Number of redirects hit maximum amount)"},
  };
  for (const auto& caso : casos) {
    std::string frase = qrv::explicarFalhaDaTransferencia(caso.codigo, caso.detalhe);
    EXPECT_NE(frase.find(caso.trecho), std::string::npos) << caso.codigo << ": " << frase;
  }
}

// Answers every connection with a 200 that promises more body than it sends, then closes.
class CortaNoMeio {
 public:
  CortaNoMeio() {
    escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    ::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), tamanho);
    ::listen(escuta_, 4);
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    porta_ = ntohs(endereco.sin_port);
    thread_ = std::thread([this] {
      int conexao = ::accept(escuta_, nullptr, nullptr);
      if (conexao < 0) return;
      char pedido[4096];
      (void)::read(conexao, pedido, sizeof pedido);
      std::string resposta = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5002, 'x');
      (void)::write(conexao, resposta.data(), resposta.size());
      ::close(conexao);
    });
  }
  ~CortaNoMeio() {
    ::shutdown(escuta_, SHUT_RDWR);
    thread_.join();
    ::close(escuta_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  int escuta_ = -1;
  int porta_ = 0;
  std::thread thread_;
};

TEST(TextosDaTransferencia, FalhasReaisViramFrasesEmPortugues) {
  // A body cut short keeps what came and says why in Portuguese.
  {
    CortaNoMeio servidor;
    auto r = http::obter({.Endereco = servidor.base() + "/pacote.apk", .Limite = 10s});
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->Corpo.size(), 5002u);
    EXPECT_EQ(r->Interrupcao, "a conexão caiu no meio da transferência: confira a internet e tente de novo");
  }
  // A port where nobody listens.
  {
    int porta;
    {
      qrv::teste::ServidorLocal fechado([](httplib::Server&) {});
      porta = fechado.porta();
    }
    auto r = http::obter({.Endereco = "http://127.0.0.1:" + std::to_string(porta) + "/", .Limite = 5s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, "o servidor recusou a conexão: tente de novo em alguns minutos");
  }
  // A server that takes the request and never answers.
  {
    std::atomic<bool> fim{false};
    qrv::teste::ServidorLocal mudo([&](httplib::Server& s) {
      s.Get("/", [&](const auto&, auto& res) {
        qrv::teste::esperarAte([&] { return fim.load(); }, 30s);
        res.set_content("tarde", "text/plain");
      });
    });
    auto r = http::obter({.Endereco = mudo.base() + "/", .Limite = 300ms});
    fim = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, "a conexão demorou demais e foi encerrada: confira a internet e tente de novo");
  }
  // A certificate from an authority the computer does not trust: the sentence keeps the reason.
  {
    qrv::teste::Certificados certs;
    httplib::SSLServer servidor(certs.certificado.c_str(), certs.chave.c_str());
    ASSERT_TRUE(servidor.is_valid());
    servidor.Get("/", [](const auto&, auto& res) { res.set_content("seguro", "text/plain"); });
    int porta = servidor.bind_to_any_port("127.0.0.1");
    std::thread t([&] { servidor.listen_after_bind(); });
    qrv::teste::esperarAte([&] { return servidor.is_running(); });
    auto r = http::obter({.Endereco = "https://127.0.0.1:" + std::to_string(porta) + "/", .Limite = 5s});
    servidor.stop();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().texto.starts_with("a conexão segura com o servidor falhou (")) << r.error().texto;
    EXPECT_NE(r.error().texto.find("data e a hora"), std::string::npos) << r.error().texto;
  }
}

}  // namespace
