#include "shell/api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "base/tcp.h"

using namespace std::chrono_literals;
using namespace qrv::shell;

namespace {

struct RespostaBruta {
  int status = 0;
  std::string cabecalhos;  // the header block as received
  std::string corpo;
};

// Sends raw bytes on a new connection and reads the answer until the server closes it (the
// requests ask it to). The connection is not half-closed: the server takes that for a hang-up.
RespostaBruta trocar(int porta, const std::string& pedido) {
  auto conexao = qrv::tcp::conectar("127.0.0.1", porta, 2s);
  if (!conexao) throw std::runtime_error(conexao.error().texto);
  int fd = conexao->descritor();
  for (size_t enviado = 0; enviado < pedido.size();) {
    ssize_t n = ::send(fd, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading a huge body
    enviado += static_cast<size_t>(n);
  }
  std::string tudo;
  char buffer[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    tudo.append(buffer, static_cast<size_t>(n));
  }
  RespostaBruta r;
  if (tudo.size() > 12) r.status = std::stoi(tudo.substr(9, 3));
  auto fim = tudo.find("\r\n\r\n");
  r.cabecalhos = tudo.substr(0, fim);
  if (fim != std::string::npos) r.corpo = tudo.substr(fim + 4);
  return r;
}

struct Relogio {
  std::atomic<long long> segundos = 0;
  Relogio& operator+=(std::chrono::seconds s) {
    segundos += s.count();
    return *this;
  }
  qrv::shell::Relogio funcao() {
    return [this] { return Instante{} + std::chrono::seconds(segundos.load()); };
  }
};

// The handler mounted on a real loopback listener, with the subsystems' work replaced.
class Api : public ::testing::Test {
 protected:
  Relogio relogio;
  UltimoPedido ultimo{relogio.funcao()};
  Tarefas tarefas;
  std::atomic<int> fechamentos = 0;
  Servidor servidor;
  qrv::FioUnido servindo;
  int porta = 0;
  std::string prefixo, host;
  std::chrono::milliseconds prazoDoPedido = 60s;
  std::chrono::milliseconds demoraDaBusca = 0ms;
  bool oferecerVersoes = true;
  // Every piece of work behind a route counts here when it runs.
  std::atomic<int> rodados = 0;

  void SetUp() override {
    auto p = servidor.escutar();
    ASSERT_TRUE(p) << p.error().texto;
    porta = *p;
    Contexto ctx;
    ctx.segredo = novoSegredo();
    ctx.prefixo = prefixo = "/" + emHex(ctx.segredo);
    ctx.endereco = host = "127.0.0.1:" + std::to_string(porta);
    ctx.ultimo = &ultimo;
    ctx.tarefas = &tarefas;
    ctx.fechar = [this] {
      ++fechamentos;
      ++rodados;
    };
    ctx.pagina = "<title>página 1.9</title>";
    ctx.servicos.apps = [this] {
      ++rodados;
      return R"({"apps":[{"nome":"<img src=x onerror=alert(1)> & co"}]})";
    };
    if (oferecerVersoes) {
      ctx.servicos.versoes = [this] {
        ++rodados;
        return std::string(R"({"instalador":"1.9"})");
      };
    }
    auto nada = [] { return Trabalho([](const Relatar&) -> qrv::Resultado<> { return {}; }); };
    ctx.servicos.procurarAosPoucos = [this, nada] {
      ++rodados;
      return nada();
    };
    ctx.servicos.atualizarSe = [this, nada] {
      ++rodados;
      return nada();
    };
    ctx.servicos.esquecerChaveLG = [this](const std::string&) -> qrv::Resultado<> {
      ++rodados;
      return {};
    };
    ctx.servicos.lembradas = [this] {
      ++rodados;
      return std::string(R"({"tvs":[]})");
    };
    ctx.servicos.esquecerTV = [this](const std::string&) -> qrv::Resultado<bool> {
      ++rodados;
      return true;
    };
    // A catalogue of two apps; an empty choice takes both.
    ctx.servicos.escolher = [this](const std::vector<std::string>& chaves) {
      ++rodados;
      std::vector<qrv::portal::appDaTV> apps;
      for (std::string chave : {"tv", "pequenos"}) {
        if (chaves.empty() || std::ranges::find(chaves, chave) != chaves.end()) apps.push_back({.Chave = chave});
      }
      return apps;
    };
    ctx.servicos.instalar = [](const pedidoDeInstalacao& pedido, std::vector<qrv::portal::appDaTV> apps) {
      return Trabalho([pedido, apps](const Relatar& relatar) -> qrv::Resultado<> {
        for (const auto& app : apps) relatar(pedido.Tipo + " em " + pedido.IP + ": " + app.Chave);
        return {};
      });
    };
    ctx.servicos.procurar = [this] {
      ++rodados;
      std::this_thread::sleep_for(demoraDaBusca);
      return std::string(R"({"tvs":[]})");
    };
    ctx.prazoDoPedido = prazoDoPedido;
    servidor.montar(std::move(ctx));
    servindo = qrv::FioUnido([this] { servidor.servir(); });
    ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));
  }

  void TearDown() override { servidor.parar(); }

  std::string pedido(const std::string& metodo, const std::string& caminho, const std::string& cabecalhos,
                     const std::string& corpo = "") {
    std::string texto = metodo + " " + caminho + " HTTP/1.1\r\n" + cabecalhos;
    if (!corpo.empty() || metodo == "POST") texto += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
    return texto + "Connection: close\r\n\r\n" + corpo;
  }
};

TEST_F(Api, EntradasRuinsRecebemAsRespostasDaTabela) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string hq = h + "X-Qrv: 1\r\n";
  const std::string instalar = prefixo + "/api/instalar";
  struct Caso {
    std::string nome;
    std::string metodo, caminho, cabecalhos, corpo;
    int status;
    std::string texto;  // the answer's body, when it matters
  } casos[] = {
      {"página", "GET", prefixo + "/", h, "", 200, "<title>página 1.9</title>"},
      {"json inválido", "POST", instalar, hq, "{não é json", 400, "TV inválida\n"},
      {"json truncado", "POST", instalar, hq, R"({"IP":"10.0.0.2","Tipo":"andr)", 400, "TV inválida\n"},
      {"tipos errados", "POST", instalar, hq, R"({"IP":["10.0.0.2"],"Tipo":1})", 400, "TV inválida\n"},
      {"bytes que não são UTF-8", "POST", instalar, hq, "{\"IP\":\"\xc3\x28\xff\"}", 400, "TV inválida\n"},
      {"corpo de 10 MiB", "POST", instalar, hq, std::string(10 << 20, 'x'), 400, "TV inválida\n"},
      {"10 MiB na manutenção", "POST", prefixo + "/api/vivo", hq, std::string(10 << 20, ' '), 204, ""},
      {"porta longa", "POST", instalar, hq, R"({"IP":"10.0.0.2","Tipo":"android","Porta":"123456"})", 400, "porta ou código inválido\n"},
      {"nenhum app", "POST", instalar, hq, R"({"IP":"10.0.0.2","Tipo":"roku","Apps":["nada"]})", 400, "nenhum app\n"},
      {"sem Host", "GET", prefixo + "/", "", "", 403, "não\n"},
      {"Host duplo", "GET", prefixo + "/", h + h, "", 403, "não\n"},
      {"localhost", "GET", prefixo + "/", "Host: localhost:" + std::to_string(porta) + "\r\n", "", 403, "não\n"},
      {"espaço no Host", "GET", prefixo + "/", "Host: 127.0.0.1 :" + std::to_string(porta) + "\r\n", "", 403, "não\n"},
      {"Host sem porta", "GET", prefixo + "/", "Host: 127.0.0.1\r\n", "", 403, "não\n"},
      {"POST sem X-Qrv", "POST", prefixo + "/api/vivo", h, "{}", 403, "não\n"},
      {"X-Qrv 01", "POST", prefixo + "/api/vivo", h + "X-Qrv: 01\r\n", "{}", 403, "não\n"},
      {"X-Qrv vazio", "POST", prefixo + "/api/vivo", h + "X-Qrv:\r\n", "{}", 403, "não\n"},
      {"X-Qrv 2", "POST", prefixo + "/api/vivo", h + "X-Qrv: 2\r\n", "{}", 403, "não\n"},
      // Whitespace around a header value is not part of it in HTTP; every server strips it.
      {"X-Qrv com espaço antes", "POST", prefixo + "/api/vivo", h + "X-Qrv:  1\r\n", "{}", 204, ""},
      {"X-Qrv com espaço depois", "POST", prefixo + "/api/vivo", h + "X-Qrv: 1 \r\n", "{}", 204, ""},
      {"GET sem X-Qrv", "GET", prefixo + "/api/apps", h, "", 403, "não\n"},
      {"POST com X-Qrv fora do prefixo", "POST", "/api/vivo", hq, "{}", 404, "404 page not found\n"},
      {"fora do prefixo", "GET", "/", h, "", 404, "404 page not found\n"},
      {"outro segredo", "GET", "/00000000000000000000000000000000/", h, "", 404, "404 page not found\n"},
      {"barra final a mais", "GET", prefixo + "/api/apps/", hq, "", 404, "404 page not found\n"},
      {"maiúsculas", "GET", prefixo + "/API/APPS", h, "", 404, "404 page not found\n"},
      {"andamento sem id", "GET", prefixo + "/api/andamento", hq, "", 404, "?\n"},
      {"andamento de id nunca dado", "GET", prefixo + "/api/andamento?id=123", hq, "", 404, "?\n"},
      {"caminho com bytes estranhos", "GET", prefixo + "/api/%ff%00", h, "", 404, "404 page not found\n"},
      {"caminho muito longo", "GET", prefixo + "/" + std::string(20000, 'a'), h, "", 414, ""},
      {"json escapado", "GET", prefixo + "/api/apps", hq, "", 200,
       "{\"apps\":[{\"nome\":\"\\u003cimg src=x onerror=alert(1)\\u003e \\u0026 co\"}]}\n"},
  };
  for (const auto& caso : casos) {
    auto r = trocar(porta, pedido(caso.metodo, caso.caminho, caso.cabecalhos, caso.corpo));
    // libmicrohttpd 1.0 answers an HTTP/1.1 request without Host itself, before any route.
    if (caso.nome == "sem Host" && r.status == 400) continue;
    EXPECT_EQ(r.status, caso.status) << caso.nome;
    // The server library refuses an over-long request line itself, before any route.
    if (caso.status == 414) continue;
    EXPECT_EQ(r.corpo, caso.texto) << caso.nome;
    if (caso.status >= 400) {
      EXPECT_NE(r.cabecalhos.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << caso.nome;
      EXPECT_NE(r.cabecalhos.find("X-Content-Type-Options: nosniff"), std::string::npos) << caso.nome;
    }
  }
  EXPECT_EQ(fechamentos, 0);
}

// Requests a page on another site, or a guess at the secret, could make; none may reach a route.
// /api/vivo answers 204 and /api/fechar counts, so a served case shows either way.
TEST_F(Api, PedidosForjadosNaoSaoServidos) {
  const std::string p = std::to_string(porta);
  const std::string h = "Host: " + host + "\r\n";
  const std::string hq = h + "X-Qrv: 1\r\n";
  const std::string vivo = prefixo + "/api/vivo";
  const std::string segredo = prefixo.substr(1);
  std::string outroDigito = segredo;
  outroDigito.back() = outroDigito.back() == '0' ? '1' : '0';
  std::string maiusculo = segredo;
  for (char& c : maiusculo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Leading letters make the upper-case case differ from the real secret whatever it drew.
  maiusculo = "AB" + maiusculo.substr(2);
  auto porcento = [](std::string_view texto) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string saida;
    for (unsigned char c : texto) saida += std::string{'%', kHex[c >> 4], kHex[c & 15]};
    return saida;
  };
  struct Caso {
    std::string nome;
    std::string metodo, caminho, cabecalhos;
    int status;
  } casos[] = {
      // Host: only our own address text, exactly once.
      {"Host com sufixo", "POST", vivo, "Host: 127.0.0.1:" + p + ".evil\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host localhost", "POST", vivo, "Host: localhost:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host LOCALHOST", "POST", vivo, "Host: LOCALHOST:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host com ponto final", "POST", vivo, "Host: 127.0.0.1.:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host [::1]", "POST", vivo, "Host: [::1]:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host com zero na porta", "POST", vivo, "Host: 127.0.0.1:0" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host com usuário", "POST", vivo, "Host: x@127.0.0.1:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"Host de outro site", "POST", vivo, "Host: evil.example:" + p + "\r\n" + "X-Qrv: 1\r\n", 403},
      {"dois Host", "POST", vivo, h + "Host: evil.example\r\n" + "X-Qrv: 1\r\n", 403},
      {"dois Host iguais", "POST", vivo, h + h + "X-Qrv: 1\r\n", 403},
      {"Host vazio", "POST", vivo, "Host:\r\nX-Qrv: 1\r\n", 403},
      {"sem Host", "POST", vivo, "X-Qrv: 1\r\n", 403},
      // X-Qrv: exactly one, exactly "1", on every request under /api/.
      {"POST sem X-Qrv", "POST", prefixo + "/api/fechar", h, 403},
      {"X-Qrv 0", "POST", prefixo + "/api/fechar", h + "X-Qrv: 0\r\n", 403},
      {"X-Qrv true", "POST", prefixo + "/api/fechar", h + "X-Qrv: true\r\n", 403},
      {"X-Qrv 1,1", "POST", prefixo + "/api/fechar", h + "X-Qrv: 1,1\r\n", 403},
      {"dois X-Qrv", "POST", prefixo + "/api/fechar", h + "X-Qrv: 1\r\nX-Qrv: 1\r\n", 403},
      {"X-Qrv sem valor", "POST", prefixo + "/api/fechar", h + "X-Qrv:\r\n", 403},
      {"X-Qrv com nome parecido", "POST", prefixo + "/api/fechar", h + "X-Qrv-: 1\r\n", 403},
      // Origin: absent, or our own page's exactly.
      {"Origin localhost", "POST", prefixo + "/api/fechar", hq + "Origin: http://localhost:" + p + "\r\n", 403},
      {"Origin https", "POST", prefixo + "/api/fechar", hq + "Origin: https://" + host + "\r\n", 403},
      {"Origin com barra final", "POST", prefixo + "/api/fechar", hq + "Origin: http://" + host + "/\r\n", 403},
      {"Origin de outra porta", "POST", prefixo + "/api/fechar", hq + "Origin: http://127.0.0.1:1\r\n", 403},
      {"Origin vazio", "POST", prefixo + "/api/fechar", hq + "Origin:\r\n", 403},
      {"dois Origin", "POST", prefixo + "/api/fechar", hq + "Origin: http://" + host + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Origin de outro site na página", "GET", prefixo + "/", h + "Origin: http://evil.example\r\n", 403},
      // The secret: any change to the path's bytes is another path.
      {"um dígito trocado", "POST", "/" + outroDigito + "/api/vivo", hq, 404},
      {"segredo em maiúsculas", "POST", "/" + maiusculo + "/api/vivo", hq, 404},
      {"segredo sem o último dígito", "POST", prefixo.substr(0, prefixo.size() - 1) + "/api/vivo", hq, 404},
      {"segredo com dígito a mais", "POST", prefixo + "0/api/vivo", hq, 404},
      {"um dígito em %XX", "POST", "/" + porcento(segredo.substr(0, 1)) + segredo.substr(1) + "/api/vivo", hq, 404},
      {"segredo todo em %XX", "POST", "/" + porcento(segredo) + "/api/vivo", hq, 404},
      {"barra em %2F", "POST", prefixo + "%2Fapi/vivo", hq, 404},
      {"rota em %XX", "POST", prefixo + "/" + porcento("api/vivo"), hq, 404},
      {"%00 depois do segredo", "POST", prefixo + "%00/api/vivo", hq, 404},
      {".. antes do segredo", "POST", "/x/.." + vivo, hq, 404},
      {".. depois do segredo", "POST", prefixo + "/x/../api/vivo", hq, 404},
      {".. em %2e%2e", "POST", "/x/%2e%2e" + vivo, hq, 404},
      {". no caminho", "POST", prefixo + "/./api/vivo", hq, 404},
      {"barra dupla antes", "POST", "/" + vivo, hq, 404},
      {"barra dupla depois", "POST", prefixo + "//api/vivo", hq, 404},
      {"barra dupla na rota", "POST", prefixo + "/api//vivo", hq, 404},
      {"barra invertida", "POST", prefixo + "\\api\\vivo", hq, 404},
      {"forma absoluta", "POST", "http://" + host + vivo, hq, 404},
      {"segredo só na consulta", "POST", "/api/vivo?" + segredo, hq, 404},
  };
  for (const auto& caso : casos) {
    auto r = trocar(porta, pedido(caso.metodo, caso.caminho, caso.cabecalhos));
    EXPECT_NE(r.status, 204) << caso.nome << ": served";
    // libmicrohttpd 1.0 answers an HTTP/1.1 request without Host itself, before any route.
    if (caso.nome == "sem Host" && r.status == 400) continue;
    EXPECT_EQ(r.status, caso.status) << caso.nome << ": " << r.cabecalhos.substr(0, 40);
  }
  EXPECT_EQ(fechamentos, 0) << "a forged POST reached the close route";
  // The same requests with nothing forged are served: the table tests the checks, not a dead server.
  EXPECT_EQ(trocar(porta, pedido("POST", vivo, hq)).status, 204);
  EXPECT_EQ(trocar(porta, pedido("POST", prefixo + "/api/fechar", hq + "Origin: http://" + host + "\r\n")).status, 204);
  EXPECT_EQ(fechamentos, 1);
}

// Requests written out byte for byte: methods, bodies and headers as a client may send them.
TEST_F(Api, CadaMetodoECorpoChegamARotaComoForamEnviados) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string hq = h + "X-Qrv: 1\r\n";
  const std::string fim = "Connection: close\r\n\r\n";
  std::string gzip(300 * 1024, '\0');  // not a real gzip stream: it must never be unpacked anyway
  std::string formulario = R"({"IP":"10.0.0.2","Tipo":"android","Porta":"1x"})" + std::string(9000, ' ');
  struct Caso {
    std::string nome, pedido;
    int status;
    std::string texto;
  } casos[] = {
      {"POST sem corpo nem tamanho", "POST " + prefixo + "/api/vivo HTTP/1.1\r\n" + hq + fim, 204, ""},
      {"PUT", "PUT " + prefixo + "/api/vivo HTTP/1.1\r\n" + hq + fim, 405, "só por POST\n"},
      {"PATCH", "PATCH " + prefixo + "/api/vivo HTTP/1.1\r\n" + hq + fim, 405, "só por POST\n"},
      {"TRACE", "TRACE " + prefixo + "/api/vivo HTTP/1.1\r\n" + hq + fim, 405, "só por POST\n"},
      {"id com ?", "GET " + prefixo + "/api/andamento?id=a?b HTTP/1.1\r\n" + hq + fim, 404, "?\n"},
      {"GET de instalar com corpo", "GET " + prefixo + "/api/instalar HTTP/1.1\r\n" + hq +
           "Content-Length: 32\r\n" + fim + R"({"IP":"10.0.0.2","Tipo":"Roku"} )", 405, "só por POST\n"},
      {"corpo de formulário com mais de 8 KiB",
       "POST " + prefixo + "/api/instalar HTTP/1.1\r\n" + hq + "Content-Type: application/x-www-form-urlencoded\r\n" +
           "Content-Length: " + std::to_string(formulario.size()) + "\r\n" + fim + formulario,
       400, "porta ou código inválido\n"},
      {"corpo gzip não é aberto",
       "POST " + prefixo + "/api/instalar HTTP/1.1\r\n" + hq + "Content-Encoding: gzip\r\n" +
           "Content-Length: " + std::to_string(gzip.size()) + "\r\n" + fim + gzip,
       400, "TV inválida\n"},
      {"corpo em pedaços", "POST " + prefixo + "/api/instalar HTTP/1.1\r\n" + hq + "Transfer-Encoding: chunked\r\n" + fim +
           "11\r\n{\"IP\":\"10.0.0.2\",\r\n11\r\n\"Tipo\":\"samsung\"}\r\n0\r\n\r\n", 400, "TV inválida\n"},
  };
  for (const auto& caso : casos) {
    auto antes = std::chrono::steady_clock::now();
    auto r = trocar(porta, caso.pedido);
    EXPECT_EQ(r.status, caso.status) << caso.nome;
    EXPECT_EQ(r.corpo, caso.texto) << caso.nome;
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 2s) << caso.nome << ": answered only when the client gave up";
  }
}

TEST_F(Api, MilharesDeCabecalhosSaoRecusadosSemSeremGuardados) {
  // 25,000 headers of 8 KB would be 200 MB held for one request.
  auto conexao = qrv::tcp::conectar("127.0.0.1", porta, 2s);
  ASSERT_TRUE(conexao);
  std::string inicio = "GET " + prefixo + "/api/vivo HTTP/1.1\r\nHost: " + host + "\r\n";
  ::send(conexao->descritor(), inicio.data(), inicio.size(), MSG_NOSIGNAL);
  const std::string cabecalho = "X-Enchimento: " + std::string(8000, 'a') + "\r\n";
  int enviados = 0;
  for (; enviados < 25000; ++enviados) {
    pollfd p{conexao->descritor(), POLLOUT, 0};
    if (::poll(&p, 1, 2000) <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
    if (::send(conexao->descritor(), cabecalho.data(), cabecalho.size(), MSG_NOSIGNAL) <= 0) break;
  }
  // The kernel's buffers take a few MB before the server reads a byte; past that, a server that
  // kept reading would have taken all 25,000.
  EXPECT_LT(enviados, 2000) << "the server kept reading headers";
  std::string resposta;
  char b[4096];
  while (true) {
    pollfd p{conexao->descritor(), POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(conexao->descritor(), b, sizeof b, 0);
    if (n <= 0) break;
    resposta.append(b, static_cast<size_t>(n));
  }
  if (!resposta.empty()) {
    EXPECT_TRUE(resposta.starts_with("HTTP/1.1 4")) << resposta.substr(0, 40);
  }
  // And the server goes on serving.
  EXPECT_EQ(trocar(porta, pedido("POST", prefixo + "/api/vivo", "Host: " + host + "\r\nX-Qrv: 1\r\n")).status, 204);
}

TEST_F(Api, PrefixoSemBarraRedirecionaParaOMesmoEnderecoComBarra) {
  auto r = trocar(porta, pedido("GET", prefixo + "?a=1", "Host: " + host + "\r\n"));
  EXPECT_EQ(r.status, 301);
  EXPECT_NE(r.cabecalhos.find("Location: " + prefixo + "/?a=1"), std::string::npos) << r.cabecalhos;
}

TEST_F(Api, SoPedidosAceitosRenovamOUltimoPedido) {
  relogio += 100s;
  trocar(porta, pedido("GET", prefixo + "/", "Host: localhost\r\n"));
  trocar(porta, pedido("POST", prefixo + "/api/vivo", "Host: " + host + "\r\n", "{}"));
  EXPECT_EQ(ultimo.decorrido(), 100s) << "refused requests keep nothing alive";
  trocar(porta, pedido("GET", prefixo + "/nada-aqui", "Host: " + host + "\r\n"));
  EXPECT_EQ(ultimo.decorrido(), 0s) << "an unknown path that passed the checks counts";
}

// Every route under every method, with and without the page's header, from no origin, our own
// and others': a route runs only for its own method, with the header under /api/, and from our
// own page or none; everything else is refused before any work, and no answer grants CORS.
TEST_F(Api, MetodoRotaCabecalhoEOrigem) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string ip = R"({"IP":"10.0.0.2"})";
  struct Rota {
    std::string caminho, metodo, corpo;
    int status;  // when served
    bool trabalha;  // runs work behind the route when served
  } rotas[] = {
      {"/", "GET", "", 200, false},
      {"/api/apps", "GET", "", 200, true},
      {"/api/versoes", "GET", "", 200, true},
      {"/api/andamento?id=nada", "GET", "", 404, false},
      {"/api/procurar", "POST", "{}", 200, true},
      {"/api/procurar-aos-poucos", "POST", "{}", 200, true},
      {"/api/instalar", "POST", R"({"IP":"10.0.0.2","Tipo":"roku","Apps":[]})", 200, true},
      {"/api/atualizar-se", "POST", "{}", 200, true},
      {"/api/vivo", "POST", "{}", 204, false},
      // Confirmed: the tasks the rows above start may still be running.
      {"/api/fechar", "POST", R"({"Confirmado":true})", 204, true},
      {"/api/esquecer-chave-lg", "POST", ip, 204, true},
      {"/api/lembradas", "GET", "", 200, true},
      {"/api/esquecer-tv", "POST", R"({"id":"sala"})", 204, true},
  };
  const std::string metodos[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"};
  struct Origem {
    std::string nome, cabecalho;
    bool aceita;
  } origens[] = {
      {"sem Origin", "", true},
      {"Origin da página", "Origin: http://" + host + "\r\n", true},
      {"Origin de outro site",
       "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-qrv\r\n",
       false},
      {"Origin null", "Origin: null\r\n", false},
  };
  int servidos = 0;
  for (const auto& rota : rotas) {
    for (const auto& metodo : metodos) {
      for (bool comCabecalho : {false, true}) {
        for (const auto& origem : origens) {
          const std::string nome = metodo + " " + rota.caminho + (comCabecalho ? " com" : " sem") + " X-Qrv, " + origem.nome;
          std::string cabecalhos = h + origem.cabecalho + (comCabecalho ? "X-Qrv: 1\r\n" : "");
          int antes = rodados;
          auto r = trocar(porta, pedido(metodo, prefixo + rota.caminho, cabecalhos, rota.corpo));
          int esperado = rota.status;
          std::string texto;
          if (!origem.aceita || (rota.caminho.starts_with("/api/") && !comCabecalho)) {
            esperado = 403;
            texto = "não\n";
          } else if (metodo != rota.metodo) {
            esperado = 405;
            texto = rota.metodo == "GET" ? "só por GET\n" : "só por POST\n";
            EXPECT_NE(r.cabecalhos.find("\r\nAllow: " + rota.metodo), std::string::npos) << nome << ": " << r.cabecalhos;
          }
          EXPECT_EQ(r.status, esperado) << nome;
          if (!texto.empty() && metodo != "HEAD") {
            EXPECT_EQ(r.corpo, texto) << nome;
          }
          bool servido = esperado == rota.status;
          EXPECT_EQ(rodados - antes, servido && rota.trabalha ? 1 : 0) << nome;
          EXPECT_EQ(r.cabecalhos.find("Access-Control-"), std::string::npos) << nome << ": " << r.cabecalhos;
          servidos += servido;
        }
      }
    }
  }
  // One method, with the header, from two acceptable origins, for each route; the page also without.
  EXPECT_EQ(servidos, 2 * static_cast<int>(std::size(rotas)) + 2);
  EXPECT_EQ(fechamentos, 2);
}

// A route whose work the program does not offer answers like an unknown path.
class ApiSemVersoes : public Api {
 protected:
  ApiSemVersoes() { oferecerVersoes = false; }
};

TEST_F(ApiSemVersoes, RotaNaoOferecidaEhDesconhecida) {
  auto r = trocar(porta, pedido("GET", prefixo + "/api/versoes", "Host: " + host + "\r\nX-Qrv: 1\r\n"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.corpo, "404 page not found\n");
}

// Closing would cut off the work under way: only a request whose body says the user chose it closes.
TEST_F(Api, FecharDuranteUmaTarefaSoComConfirmacao) {
  std::mutex mu;
  std::condition_variable cv;
  bool solta = false;
  auto id = tarefas.nova([&](const Relatar&) -> qrv::Resultado<> {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return solta; });
    return {};
  }, "Pronto!");
  const std::string h = "Host: " + host + "\r\nX-Qrv: 1\r\n";
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
  } casos[] = {
      {"sem corpo", "", 409},
      {"objeto vazio", "{}", 409},
      {"falso", R"({"Confirmado":false})", 409},
      {"texto", R"({"Confirmado":"true"})", 409},
      {"número", R"({"Confirmado":1})", 409},
      {"não é JSON", "Confirmado", 409},
      {"confirmado", R"({"Confirmado":true})", 204},
  };
  for (const auto& caso : casos) {
    auto r = trocar(porta, pedido("POST", prefixo + "/api/fechar", h, caso.corpo));
    EXPECT_EQ(r.status, caso.status) << caso.nome;
    if (caso.status == 409) {
      EXPECT_EQ(r.corpo, "há uma instalação ou busca em andamento\n") << caso.nome;
    }
  }
  EXPECT_EQ(fechamentos, 1);
  {
    std::lock_guard l(mu);
    solta = true;
  }
  cv.notify_all();
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return !tarefas.trabalhando(); })) << id;
  EXPECT_EQ(trocar(porta, pedido("POST", prefixo + "/api/fechar", h, "{}")).status, 204) << "nothing under way";
  EXPECT_EQ(fechamentos, 2);
}

// A body nested deeper than any input is read is refused before its id is looked at.
TEST_F(Api, EsquecerTVRecusaUmCorpoFundoDemais) {
  const std::string h = "Host: " + host + "\r\nX-Qrv: 1\r\n";
  const std::string fundo(100, '['), fim(100, ']');
  int antes = rodados;
  auto r = trocar(porta, pedido("POST", prefixo + "/api/esquecer-tv", h, R"({"id":"sala","x":)" + fundo + fim + "}"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, "TV desconhecida\n");
  EXPECT_EQ(rodados, antes);
}

TEST_F(Api, InstalarComecaUmaTarefaQueOAndamentoMostra) {
  const std::string h = "Host: " + host + "\r\nX-Qrv: 1\r\n";
  auto r = trocar(porta, pedido("POST", prefixo + "/api/instalar", h, R"({"IP":"10.0.0.2","Tipo":"lg","Apps":[]})"));
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_NE(r.cabecalhos.find("Content-Type: application/json"), std::string::npos);
  std::string id = nlohmann::json::parse(r.corpo)["id"];
  EXPECT_EQ(id.size(), 32u) << id;
  EXPECT_EQ(id.find(prefixo.substr(1, 8)), std::string::npos) << "an id must tell nothing of the secret";
  nlohmann::json andamento;
  EXPECT_TRUE(qrv::teste::esperarAte([&] {
    andamento = nlohmann::json::parse(trocar(porta, pedido("GET", prefixo + "/api/andamento?id=" + id, h)).corpo);
    return andamento["fim"] == true;
  }));
  EXPECT_EQ(andamento, nlohmann::json::parse(R"({"linhas":["lg em 10.0.0.2: tv","lg em 10.0.0.2: pequenos","Pronto!"],"fim":true,"ok":true})"));
}

TEST_F(Api, ConexaoParadaNaoSeguraAsOutras) {
  // A client that sends half a request and then nothing.
  auto parada = qrv::tcp::conectar("127.0.0.1", porta, 2s);
  ASSERT_TRUE(parada);
  std::string metade = "POST " + prefixo + "/api/instalar HTTP/1.1\r\nHost: " + host + "\r\nX-Qrv: 1\r\nContent-Length: 100\r\n\r\n{";
  ::send(parada->descritor(), metade.data(), metade.size(), MSG_NOSIGNAL);
  auto antes = std::chrono::steady_clock::now();
  auto r = trocar(porta, pedido("POST", prefixo + "/api/vivo", "Host: " + host + "\r\nX-Qrv: 1\r\n"));
  EXPECT_EQ(r.status, 204);
  // Long before the half request's own deadline would free anything.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, prazoDoPedido / 4);
}

TEST_F(Api, ManutencaoMantemAConexaoViva) {
  // The page's keep-alive posts reuse one connection, one request after the other answer; the
  // body of one must not leak into the next.
  auto conexao = qrv::tcp::conectar("127.0.0.1", porta, 2s);
  ASSERT_TRUE(conexao);
  std::string vivo = "POST " + prefixo + "/api/vivo HTTP/1.1\r\nHost: " + host + "\r\nX-Qrv: 1\r\nContent-Length: 2\r\n\r\n{}";
  for (int vez = 1; vez <= 3; ++vez) {
    ::send(conexao->descritor(), vivo.data(), vivo.size(), MSG_NOSIGNAL);
    std::string recebido;
    EXPECT_TRUE(qrv::teste::esperarAte([&] {
      char b[4096];
      ssize_t n = ::recv(conexao->descritor(), b, sizeof b, MSG_DONTWAIT);
      if (n > 0) recebido.append(b, static_cast<size_t>(n));
      return recebido.find("\r\n\r\n") != std::string::npos;
    }, 3s)) << vez;
    EXPECT_TRUE(recebido.starts_with("HTTP/1.1 204")) << vez << ": " << recebido;
  }
}

// With a request deadline short enough to watch.
class ApiComPrazo : public Api {
 protected:
  ApiComPrazo() {
    prazoDoPedido = 400ms;
    // A search that takes longer than a request may take to arrive.
    demoraDaBusca = prazoDoPedido * 3;
  }
};

// Sends the text over the connection a byte at a time, a pause after each, and says whether the
// server closed the connection before the last byte went out.
bool fechadaAoGotejar(int fd, const std::string& texto, std::chrono::milliseconds pausa) {
  for (char c : texto) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
    char b[4096];
    ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    std::this_thread::sleep_for(pausa);
  }
  return false;
}

TEST_F(ApiComPrazo, PedidoQueNaoChegaInteiroNoPrazoFechaAConexao) {
  const std::string h = "Host: " + host + "\r\n";
  const std::string corpo = R"({"IP":"127.0.0.2","Tipo":"roku","Apps":[]})";
  struct Caso {
    std::string nome;
    std::string antes;   // sent at once
    std::string gotas;   // then a byte every 100 ms: never silent, never done within the deadline
  } casos[] = {
      {"cabeçalhos gota a gota", "", "GET " + prefixo + "/api/vivo HTTP/1.1\r\n" + h + "\r\n"},
      {"corpo gota a gota", "POST " + prefixo + "/api/instalar HTTP/1.1\r\n" + h + "X-Qrv: 1\r\nContent-Length: " +
                                   std::to_string(corpo.size()) + "\r\n\r\n",
       corpo},
      {"nada, numa conexão aberta", "", ""},
  };
  for (const auto& caso : casos) {
    auto conexao = qrv::tcp::conectar("127.0.0.1", porta, 2s);
    ASSERT_TRUE(conexao);
    int fd = conexao->descritor();
    auto inicio = std::chrono::steady_clock::now();
    ::send(fd, caso.antes.data(), caso.antes.size(), MSG_NOSIGNAL);
    bool fechada = fechadaAoGotejar(fd, caso.gotas, 100ms);
    if (!fechada) {
      pollfd p{fd, POLLIN, 0};
      char b[4096];
      fechada = ::poll(&p, 1, 3000) == 1 && ::recv(fd, b, sizeof b, 0) <= 0;
    }
    EXPECT_TRUE(fechada) << caso.nome;
    // Closed by the deadline, not by the minute-long silence limit.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 3s) << caso.nome;
    // Meanwhile the others are served.
    EXPECT_EQ(trocar(porta, pedido("POST", prefixo + "/api/vivo", h + "X-Qrv: 1\r\n")).status, 204) << caso.nome;
  }
}

TEST_F(ApiComPrazo, OPrazoContaCadaPedidoENaoARespostaDemorada) {
  auto conexao = qrv::tcp::conectar("127.0.0.1", porta, 2s);
  ASSERT_TRUE(conexao);
  int fd = conexao->descritor();
  auto pedir = [&](const std::string& rota) {
    std::string texto = "POST " + prefixo + rota + " HTTP/1.1\r\nHost: " + host + "\r\nX-Qrv: 1\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, texto.data(), texto.size(), MSG_NOSIGNAL);
    std::string recebido;
    bool veio = qrv::teste::esperarAte([&] {
      char b[4096];
      ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) recebido.append(b, static_cast<size_t>(n));
      auto fim = recebido.find("\r\n\r\n");
      return fim != std::string::npos && (rota != "/api/procurar" || recebido.ends_with("}\n"));
    }, 5s);
    return veio ? recebido.substr(0, 12) : "nada: " + recebido;
  };
  // A search answered well after the deadline, then keep-alive requests that together outlast
  // it on the same connection: each request has its own time.
  EXPECT_EQ(pedir("/api/procurar"), "HTTP/1.1 200");
  for (int vez = 0; vez < 4; ++vez) {
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pedir("/api/vivo"), "HTTP/1.1 204") << vez;
  }
}

}  // namespace
