/*
 * Exercises the HTTP client against real servers on loopback ports, so that redirects, time
 * limits, size caps, streaming, certificates and progress reports are seen over actual
 * connections. rotasComuns supplies the shared routes, and tests that need a stalled or very large
 * answer add their own. Whole-body calls are checked through the returned status, body and
 * interruption text, streaming ones through what their callbacks saw. In the progress test, Visto
 * is shared by the client's callback and the server's handlers, which hold a transfer part way
 * until a report arrives.
 */
#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "apoio.h"
#include "base/processo.h"

using namespace std::chrono_literals;
using qrv::teste::ServidorLocal;
namespace http = qrv::http;

namespace {

void rotasComuns(httplib::Server& s) {
  s.Get("/ola", [](const auto&, auto& res) { res.set_content("olá", "text/plain"); });
  s.Get("/grande", [](const auto&, auto& res) { res.set_content(std::string(100000, 'x'), "text/plain"); });
  s.Get("/faltou", [](const auto&, auto& res) {
    res.status = 503;
    res.set_header("X-Motivo", "manutencao");
    res.set_content("volte depois", "text/plain");
  });
  s.Get("/vazio", [](const auto&, auto& res) { res.status = 200; });
  // Sends a first piece at once, then one piece every 200 ms for 10 seconds.
  s.Get("/lento", [](const auto&, auto& res) {
    // offset counts the bytes already sent, so it is zero only for the first piece; returning
    // false breaks the transfer off without completing it.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(200ms);
      if (offset >= 50) return false;
      sink.write("ab", 2);
      return true;
    });
  });
  s.Post("/eco", [](const auto& req, auto& res) {
    res.set_content(req.get_header_value("X-Qrv") + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                    "text/plain");
  });
}

TEST(Http, RedirecionamentoParaOutraPortaValeOStatusFinal) {
  // destino is declared first so that it outlives origem, whose handler reads its address. The 302
  // must not surface: the expected 503, body and header are those of the second server.
  ServidorLocal destino(rotasComuns);
  ServidorLocal origem([&](httplib::Server& s) {
    s.Get("/ida", [&](const auto&, auto& res) { res.set_redirect(destino.base() + "/faltou", 302); });
  });
  auto r = http::obter({.Endereco = origem.base() + "/ida", .Limite = 5s});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Status, 503);
  EXPECT_EQ(r->Corpo, "volte depois");
  // Looked up in lower case though the route sends X-Motivo: header names do not depend on case.
  EXPECT_EQ(r->cabecalho("x-motivo"), "manutencao");
}

TEST(Http, LimiteTotalCortaUmCorpoLento) {
  ServidorLocal servidor(rotasComuns);
  auto antes = std::chrono::steady_clock::now();
  auto r = http::obter({.Endereco = servidor.base() + "/lento", .Limite = 700ms});
  auto gasto = std::chrono::steady_clock::now() - antes;
  // The answer had begun: what came before the cut is kept, and the cut is said.
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Status, 200);
  EXPECT_FALSE(r->Interrupcao.empty());
  // Pieces of two bytes leave at about 0, 200, 400 and 600 ms, so some eight bytes arrive before
  // the 700 ms cut, far from the full fifty.
  EXPECT_LT(r->Corpo.size(), 50u);
  EXPECT_LT(gasto, 3s);
}

TEST(Http, TetoGuardaSoOsPrimeirosBytes) {
  ServidorLocal servidor(rotasComuns);
  auto r = http::obter({.Endereco = servidor.base() + "/grande", .Limite = 5s, .Teto = 1000});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Corpo, std::string(1000, 'x'));
  // Reaching the cap of 1000 out of 100000 bytes counts as a normal end, unlike the time limit,
  // which fills Interrupcao.
  EXPECT_TRUE(r->Interrupcao.empty());
}

TEST(Http, SemServidorNaoHaResposta) {
  int porta;
  {
    ServidorLocal fechado(rotasComuns);
    // The number outlives the server: once the block ends, that server no longer listens there and
    // the request finds nobody to answer.
    porta = fechado.porta();
  }
  auto r = http::obter({.Endereco = "http://127.0.0.1:" + std::to_string(porta) + "/ola", .Limite = 2s});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().texto.empty());
}

TEST(Http, OutrosProtocolosSaoRecusados) {
  // libcurl can read file addresses by itself, so without a restriction this could return a local
  // file as an answer.
  auto r = http::obter({.Endereco = "file:///etc/passwd", .Limite = 2s});
  EXPECT_FALSE(r);
}

TEST(Http, PostLevaCabecalhosECorpo) {
  ServidorLocal servidor(rotasComuns);
  auto r = http::postar({.Endereco = servidor.base() + "/eco", .Limite = 5s,
                         .Extras = {{"X-Qrv", "1"}, {"Content-Type", "application/json"}}},
                        "{\"a\":1}");
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Corpo, "1|application/json|{\"a\":1}");
}

TEST(Http, FluxoAnunciaOStatusAntesDoCorpoTambemSemCorpo) {
  ServidorLocal servidor(rotasComuns);
  for (std::string caminho : {"/ola", "/vazio", "/faltou"}) {
    std::vector<std::string> eventos;
    // Both callbacks log to one list, so its first entry shows which ran first. /vazio has no body
    // to trigger pedaco, so there the status has to be announced without one.
    http::Fluxo fluxo{
        .inicio = [&](long status) -> qrv::Resultado<> {
          eventos.push_back("status " + std::to_string(status));
          return {};
        },
        .pedaco = [&](std::string_view p) -> qrv::Resultado<> {
          eventos.push_back(std::string(p));
          return {};
        },
    };
    bool respondeu = false;
    auto r = http::obterEmFluxo({.Endereco = servidor.base() + caminho, .Limite = 5s}, fluxo, &respondeu);
    ASSERT_TRUE(r) << caminho;
    EXPECT_TRUE(respondeu) << caminho;
    ASSERT_FALSE(eventos.empty()) << caminho;
    EXPECT_EQ(eventos[0], "status " + std::to_string(*r)) << caminho;
  }
}

TEST(Http, CabecalhosSemCorpoJaSaoUmaResposta) {
  // Headers, then a body that never comes: the answer arrived and then broke off.
  ServidorLocal servidor([](httplib::Server& s) {
    s.Get("/parado", [](const auto&, auto& res) {
      res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink&) {
        std::this_thread::sleep_for(2s);
        return false;
      });
    });
  });
  long visto = 0;
  http::Fluxo fluxo{
      .inicio = [&](long status) -> qrv::Resultado<> {
        visto = status;
        return {};
      },
      .pedaco = [](std::string_view) -> qrv::Resultado<> { return {}; },
  };
  // The result alone cannot tell a server that never answered from one that broke off; respondeu
  // does, and is expected true here although the 500 ms limit makes the call fail.
  bool respondeu = false;
  auto r = http::obterEmFluxo({.Endereco = servidor.base() + "/parado", .Limite = 500ms}, fluxo, &respondeu);
  EXPECT_FALSE(r);
  EXPECT_TRUE(respondeu);
  EXPECT_EQ(visto, 200);
}

TEST(Http, FluxoLeDaConexaoMaisQue16KiBPorVez) {
  // libcurl hands the body over at most 16 KiB a call, cut from one read into its receive buffer:
  // a piece that starts where the one before it ended came from the same read, so that read was
  // larger than 16 KiB. With libcurl's default buffer every read is 16 KiB at most, and each one
  // starts the buffer again. A 4 MiB body written at once leaves the socket holding far more.
  const std::string corpo(4 << 20, 'p');
  ServidorLocal servidor([&](httplib::Server& s) {
    s.Get("/pacote", [&](const auto&, auto& res) { res.set_content(corpo, "application/zip"); });
  });
  size_t total = 0, seguidos = 0;
  const char* fimDoAnterior = nullptr;
  http::Fluxo fluxo{
      .inicio = [](long) -> qrv::Resultado<> { return {}; },
      .pedaco = [&](std::string_view p) -> qrv::Resultado<> {
        total += p.size();
        // Only the addresses are compared. Pieces at 0 and 16384 of one buffer are consecutive; a
        // piece starting again at 0 is not.
        if (p.data() == fimDoAnterior) ++seguidos;
        fimDoAnterior = p.data() + p.size();
        return {};
      },
  };
  auto r = http::obterEmFluxo({.Endereco = servidor.base() + "/pacote", .Limite = 30s}, fluxo);
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(total, corpo.size());
  EXPECT_GT(seguidos, 0u);
}

TEST(Http, FluxoParaNoErroDoChamador) {
  ServidorLocal servidor(rotasComuns);
  http::Fluxo fluxo{
      .inicio = [](long) -> qrv::Resultado<> { return qrv::falha("não quero"); },
      .pedaco = [](std::string_view) -> qrv::Resultado<> { return {}; },
  };
  auto r = http::obterEmFluxo({.Endereco = servidor.base() + "/grande", .Limite = 5s}, fluxo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "não quero");
}

TEST(Http, HttpsVerificaOCertificado) {
  qrv::teste::Certificados certs;
  httplib::SSLServer servidor(certs.certificado.c_str(), certs.chave.c_str());
  ASSERT_TRUE(servidor.is_valid());
  servidor.Get("/ola", [](const auto&, auto& res) { res.set_content("seguro", "text/plain"); });
  int porta = servidor.bind_to_any_port("127.0.0.1");
  std::thread t([&] { servidor.listen_after_bind(); });
  qrv::teste::esperarAte([&] { return servidor.is_running(); });
  std::string endereco = "https://127.0.0.1:" + std::to_string(porta) + "/ola";

  auto confiando = http::obter({.Endereco = endereco, .Limite = 5s, .ArquivoCA = certs.ca});
  auto semConfiar = http::obter({.Endereco = endereco, .Limite = 5s});
  // Both requests are done before the server stops, and their asserts wait until after the join:
  // an ASSERT that returned earlier would destroy a joinable thread and end the program.
  servidor.stop();
  t.join();

  ASSERT_TRUE(confiando) << confiando.error().texto;
  EXPECT_EQ(confiando->Corpo, "seguro");
  EXPECT_FALSE(semConfiar) << "a certificate from an unknown authority was accepted";
}

}  // namespace

namespace {

// What a progress callback saw; `metade` is set at the first report of a transfer under way.
struct Visto {
  // mu guards relatos and metade: the client's callback writes them while a server thread may be
  // waiting on cv.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> relatos;
  bool metade = false;
  void relatar(std::uint64_t feito, std::uint64_t total) {
    std::lock_guard l(mu);
    relatos.emplace_back(feito, total);
    // Strictly between: a report of 0 or of the full total does not release the server.
    if (feito > 0 && feito < total) metade = true;
    cv.notify_all();
  }
  // The server holds the rest of the transfer until the client has told of a part of it.
  void esperarMetade() {
    std::unique_lock l(mu);
    // The wait gives up after 30 s, inside the request's 60 s, so a client that reports nothing
    // ends in a failed check on metade rather than a hang.
    cv.wait_for(l, 30s, [&] { return metade; });
  }
};

TEST(Http, ProgressoContaOsBytesDeUmDownloadEDeUmEnvio) {
  constexpr size_t kBaixado = 1 << 20;
  // Larger than the loopback socket buffers, so the sender is stopped part way while the
  // server holds its reading.
  constexpr size_t kEnviado = 32 << 20;
  Visto download, envio;
  ServidorLocal servidor([&](httplib::Server& s) {
    s.Get("/metade", [&](const auto&, auto& res) {
      res.set_content_provider(kBaixado, "application/octet-stream", [&](size_t inicio, size_t, httplib::DataSink& sink) {
        // The first call has inicio 0 and sends 524288 bytes at once; the next starts at 524288
        // and waits until the client has reported part of the 1048576.
        if (inicio > 0) download.esperarMetade();
        std::string pedaco(kBaixado / 2, 'x');
        return sink.write(pedaco.data(), pedaco.size());
      });
    });
    s.Post("/envio", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& leitor) {
      size_t lidos = 0;
      leitor([&](const char*, size_t n) {
        // Only the first piece waits; until then the rest of the 32 MiB stays unread and the
        // client's sending stalls.
        if (lidos == 0) envio.esperarMetade();
        lidos += n;
        return true;
      });
      res.set_content(std::to_string(lidos), "text/plain");
    });
  });
  struct Caso {
    const char* nome;
    const char* caminho;
    Visto& visto;
    size_t total;
    std::function<qrv::Resultado<http::Resposta>(const http::Pedido&)> trocar;
  } casos[] = {
      {"download", "/metade", download, kBaixado, [&](const http::Pedido& p) { return http::obter(p); }},
      {"envio", "/envio", envio, kEnviado, [&](const http::Pedido& p) { return http::postar(p, std::string(kEnviado, 'y')); }},
  };
  for (auto& caso : casos) {
    http::Pedido pedido{.Endereco = servidor.base() + caso.caminho, .Limite = 60s};
    pedido.Progresso = [&](std::uint64_t feito, std::uint64_t total) { caso.visto.relatar(feito, total); };
    auto r = caso.trocar(pedido);
    ASSERT_TRUE(r) << caso.nome << ": " << r.error().texto;
    std::lock_guard l(caso.visto.mu);
    EXPECT_TRUE(caso.visto.metade) << caso.nome << ": no report while the transfer was held part way";
    ASSERT_FALSE(caso.visto.relatos.empty()) << caso.nome;
    const auto ultimo = std::pair<std::uint64_t, std::uint64_t>(caso.total, caso.total);
    EXPECT_EQ(caso.visto.relatos.back(), ultimo) << caso.nome;
    // The done count may repeat but not fall, and the total must be the full size from the second
    // report on.
    for (size_t i = 1; i < caso.visto.relatos.size(); ++i) {
      EXPECT_LE(caso.visto.relatos[i - 1].first, caso.visto.relatos[i].first) << caso.nome << ": went back at " << i;
      EXPECT_EQ(caso.visto.relatos[i].second, caso.total) << caso.nome << ": total at " << i;
    }
  }
}

}  // namespace
