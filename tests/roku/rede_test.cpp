// Remote control and upload against fake Roku sets on 127.0.0.90 to 127.0.0.103.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "roku/controle.h"
#include "roku/envio.h"
#include "tests/apoio/apoio.h"
#include "tests/fakes/aparelho.h"
#include "tests/fakes/instalador_que_fecha.h"

namespace qrv::roku {
namespace {

using namespace std::chrono_literals;
using fakes::instaladorFalso;

// Gives an empty text on success, so one comparison covers both outcomes: expecting "" means
// expecting no error.
std::string texto(const Resultado<>& r) { return r ? "" : r.error().texto; }

TEST(TeclaNaRoku, RespostasDaTV) {
  auto aceita = fakes::criarAparelho("roku@127.0.0.90,sem-ssdp");
  auto bloqueada = fakes::criarAparelho("roku@127.0.0.91,sem-ssdp,teclas=403");
  fakes::aparelhoFalso desvio("127.0.0.93");
  fakes::respostaFalsa redireciona = fakes::respostaTexto(302, "");
  // Points at the set that accepts keys. If the client followed the redirect, the press would
  // succeed and also show up in that set's request list.
  redireciona.Extras = {{"Location", "http://127.0.0.90:8060/keypress/Home"}};
  desvio.http(8060).rota("POST", "/keypress/Home", redireciona);
  struct Caso {
    const char* nome;
    std::string ip;
    // Searched for inside the message, so the rest of the wording may change without breaking the
    // row.
    std::string erro;  // part of the error; empty: success
  } casos[] = {
      {"tecla aceita", "127.0.0.90", ""},
      {"controle por apps desligado", "127.0.0.91", "a TV recusou a tecla (403)"},
      {"redirecionamento é recusa", "127.0.0.93", "a TV recusou a tecla (302)"},
      {"ninguém na porta 8060", "127.0.0.92", "recusou a conexão"},
      {"endereço que não é IPv4", "127.0.0.90:80/x?", "inválido"},
  };
  for (const auto& caso : casos) {
    auto r = teclaNaRoku(caso.ip, "Home");
    if (caso.erro.empty()) {
      EXPECT_TRUE(r) << caso.nome << ": " << texto(r);
    } else {
      // Must stop the test here, because the next line reads the error, which exists only on
      // failure.
      ASSERT_FALSE(r) << caso.nome;
      EXPECT_NE(r.error().texto.find(caso.erro), std::string::npos) << caso.nome << ": " << r.error().texto;
    }
  }
  // Looks at the accepting set after all the rows have run. The direct press is the one request it
  // may have seen. The malformed address begins with the same IP and must not reach it either.
  auto pedidos = aceita->http(8060).pedidos();
  ASSERT_EQ(pedidos.size(), 1u) << "the redirect must not be followed";
  EXPECT_EQ(pedidos[0].Metodo, "POST");
  EXPECT_EQ(pedidos[0].Caminho, "/keypress/Home");
  // The key travels in the path and the body stays empty, though a content type is still sent.
  EXPECT_EQ(pedidos[0].Corpo, "");
  EXPECT_EQ(pedidos[0].cabecalho("Content-Type"), "text/plain");
}

// Checks the order of the keys, the pause between them and that nothing more is sent once a press
// is refused.
TEST(AbrirModoDesenvolvedorRoku, SequenciaEParadaNaPrimeiraRecusa) {
  struct Caso {
    const char* nome;
    std::string ip;
    int recusada;  // 1-based press the set refuses; 0: none
    // One pause follows each accepted press, the last one included. Ten accepted presses give 10
    // pauses, and a refusal on the third gives 2, because the refused press has none.
    size_t pausas;
  } casos[] = {
      {"dez teclas aceitas", "127.0.0.94", 0, 10},
      {"a terceira tecla falha", "127.0.0.95", 3, 2},
      {"a primeira tecla falha", "127.0.0.96", 1, 0},
  };
  // Written out in full, so a change to the sequence in the code must be repeated here.
  const std::vector<std::string> sequencia = {"Home", "Home", "Home", "Up", "Up", "Right", "Left", "Right", "Left", "Right"};
  for (const auto& caso : casos) {
    auto tv = fakes::criarAparelho("roku@" + caso.ip + ",sem-ssdp");
    // Shared by the handlers of the four keys, so it counts presses across all of them and not per
    // key. The shared pointer keeps it alive for as long as a handler holds it.
    auto contagem = std::make_shared<std::atomic<int>>(0);
    for (const char* tecla : {"Home", "Up", "Left", "Right"}) {
      tv->http(8060).rota("POST", std::string("/keypress/") + tecla, [contagem, caso](const fakes::pedidoRecebido&) {
        // The counter goes up before the comparison, so the first press is number 1. With recusada
        // at 3, presses 1 and 2 get 200 and the third gets 403. With 0 there is never a match.
        return fakes::respostaTexto(++*contagem == caso.recusada ? 403 : 200, "");
      });
    }
    // The pause function is passed in and here just notes the time asked for. Real pauses would
    // add 4 seconds to the ten-key case, 10 times 400 ms.
    std::vector<std::chrono::milliseconds> pausas;
    auto r = abrirModoDesenvolvedorRoku(caso.ip, [&](std::chrono::milliseconds t) { pausas.push_back(t); });

    std::vector<std::string> caminhos;
    for (const auto& p : tv->http(8060).pedidos()) caminhos.push_back(p.Metodo + " " + p.Caminho);
    // The refused press does reach the set, so it counts as sent: a refusal on the third leaves 3
    // requests, not 2.
    size_t enviadas = caso.recusada ? static_cast<size_t>(caso.recusada) : sequencia.size();
    std::vector<std::string> esperados;
    for (size_t i = 0; i < enviadas; ++i) esperados.push_back("POST /keypress/" + sequencia[i]);
    EXPECT_EQ(caminhos, esperados) << caso.nome;
    EXPECT_EQ(pausas, std::vector<std::chrono::milliseconds>(caso.pausas, 400ms)) << caso.nome;
    EXPECT_EQ(texto(r), caso.recusada ? "a TV recusou a tecla (403)" : "") << caso.nome;
  }
}

// Covers the same lookup over the network, where failures also end as an empty version and never
// as an error.
TEST(VersaoNaRoku, ListaDeAppsDaTV) {
  fakes::aparelhoFalso tv("127.0.0.97"), surda("127.0.0.98");
  // The slow answer holds a valid app with a version. An empty result from this set can then only
  // come from giving up on the wait.
  fakes::respostaFalsa lenta = fakes::respostaXML(fakes::appsRoku("Quorvanos na TV", "1.2.3"));
  lenta.Atraso = 10s;
  surda.http(8060).rota("GET", "/query/apps", lenta);
  struct Caso {
    const char* nome;
    fakes::respostaFalsa resposta;
    // Status isn't looked at: a 500 whose body lists the app still gives 1.2.3. Reading stops at
    // 256 KiB, so an app placed after that much padding isn't found.
    std::string versao;
  } casos[] = {
      {"app do publicador", fakes::respostaXML(fakes::appsRoku("Quorvanos na TV", "1.2.3")), "1.2.3"},
      {"app de outro publicador", fakes::respostaXML(fakes::appsRoku("Meu App de Teste", "1.2.3")), ""},
      {"sem app de desenvolvedor", fakes::respostaXML(fakes::appsRoku("", "")), ""},
      {"status de erro com corpo que serve", fakes::respostaTexto(500, fakes::appsRoku("Quorvanos na TV", "1.2.3")), "1.2.3"},
      {"app depois dos 256 KiB lidos",
       fakes::respostaXML("<apps>" + std::string(256 * 1024, ' ') + fakes::appsRoku("Quorvanos na TV", "1.2.3")), ""},
  };
  for (const auto& caso : casos) {
    // Registers the route again on the same set, so each row's answer takes the place of the one
    // before.
    tv.http(8060).rota("GET", "/query/apps", caso.resposta);
    EXPECT_EQ(versaoNaRoku("127.0.0.97"), caso.versao) << caso.nome;
  }
  EXPECT_EQ(versaoNaRoku("127.0.0.99"), "") << "nothing listening";
  EXPECT_EQ(versaoNaRoku("127.0.0.98", 300ms), "") << "a set that never answers";
}

// The call gives nothing back to check, so the test looks at what the working set received. The
// silent set and the empty address must merely not stop the test.
TEST(TeclaOuAbrir, LancaOAppDeDesenvolvedorEIgnoraFalhas) {
  auto tv = fakes::criarAparelho("roku@127.0.0.100,sem-ssdp,pronta");
  fakes::aparelhoFalso surda("127.0.0.101");
  fakes::respostaFalsa lenta = fakes::respostaTexto(200, "");
  lenta.Atraso = 10s;
  surda.http(8060).rota("POST", "/launch/dev", lenta);
  teclaOuAbrir("127.0.0.100");
  // Gives up after 300 ms on a set that would take 10 seconds to answer.
  teclaOuAbrir("127.0.0.101", 300ms);
  teclaOuAbrir("127.0.0.99");
  auto pedidos = tv->http(8060).pedidos();
  // Exactly one launch: the calls for the other two addresses leave no trace on this set.
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].Metodo + " " + pedidos[0].Caminho, "POST /launch/dev");
  EXPECT_EQ(pedidos[0].cabecalho("Content-Type"), "text/plain");
}

// A zip-looking package with every byte value, CR LF and dashes inside.
std::string pacoteDeTeste() {
  std::string pacote("PK\x03\x04", 4);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gerador(7);
  for (int i = 0; i < 300000; ++i) pacote += static_cast<char>(gerador() & 0xff);
  // Ends with text shaped like a form delimiter. An upload or a receiver that treated these dashes
  // as the end of a part would cut the package short. The whole comes to 4 + 300000 + 21 = 300025
  // bytes.
  pacote += "\r\n--\r\n--QuorvanosTV\r\n";
  return pacote;
}

// The package as the install flow hands it over: a file in the data folder.
std::filesystem::path emArquivo(const teste::PastaTemporaria& pasta, const std::string& pacote) {
  // The upload takes the name it sends from this path, and the tests below compare it with what
  // the set received.
  auto caminho = pasta.caminho() / "quorvanos-na-tv-roku.zip";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anyone opens the path.
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << pacote;
  return caminho;
}

// Returned as an error, not as a result text, whether the set says it with status 577 or in a page
// with status 200.
constexpr const char* kPrecisaAtualizar =
    "a Roku precisa procurar atualização antes de aceitar apps: no controle, vá em Configurações > Sistema > "
    "Atualização do sistema > Verificar agora e tente de novo";

TEST(EnviarZipRoku, DesafiosSenhasEFormasDaPagina) {
  // The password is unusual enough that finding it in a header can't be a coincidence.
  const std::string senha = "s3nh@-Secreta", pacote = pacoteDeTeste();
  teste::PastaTemporaria pasta;
  const auto arquivo = emArquivo(pasta, pacote);
  // One set serves all the rows, so its list of requests keeps growing and each row must pick out
  // its own.
  fakes::aparelhoFalso tv("127.0.0.102");
  // Built from the real size, so the text also proves that the set counted every byte of the
  // package.
  const std::string recebido = "Application Received: " + std::to_string(pacote.size()) + " bytes stored.";
  const std::vector<std::string> replace = {"Replace"};
  struct Caso {
    const char* nome;
    instaladorFalso instalador;
    std::string senha;
    // Compared with the result or with the error, whichever comes back. An install refused with a
    // message is still a result, with recusa filled in; a wrong password, a 500 without a word and
    // a pending update are errors.
    std::string texto;  // the result text, or the error
    std::string recusa;
    // Replace goes first. Install follows when Replace got no usable answer or a refusal that
    // isn't about the package. A compilation failure, a wrong password or a pending update stops
    // after Replace.
    std::vector<std::string> botoes;  // "mysubmit" of each request, in order
    bool qop = false;    // the Authorization value carries qop=auth, nc and cnonce
    std::string opaque;  // echoed last when not empty
  } casos[] = {
      {"qop entre aspas", {.Senha = senha}, senha, recebido + " Install Success.", "", replace, true, ""},
      {"sem qop", {.Senha = senha, .Qop = ""}, senha, recebido + " Install Success.", "", replace, false, ""},
      {"qop sem aspas", {.Senha = senha, .Qop = "auth"}, senha, recebido + " Install Success.", "", replace, false, ""},
      {"várias opções de qop", {.Senha = senha, .Qop = "\"auth,auth-int\""}, senha, recebido + " Install Success.", "",
       replace, true, ""},
      {"opaque", {.Senha = senha, .Opaque = "5ccc069c403ebaf9f0171e9517f40e41"}, senha, recebido + " Install Success.", "",
       replace, true, "5ccc069c403ebaf9f0171e9517f40e41"},
      {"senha errada", {.Senha = senha}, "outra", "a senha não confere: use a senha que você criou na tela do modo "
       "desenvolvedor da TV", "", replace, true, ""},
      {"TV que não pede senha", {.PedeSenha = false}, senha, recebido + " Install Success.", "", {"Replace"}},
      {"página com fontes vermelhas", {.Senha = senha, .Forma = "fonte"}, senha, recebido + " Install Success.", "",
       replace, true},
      {"página com Shell.create", {.Senha = senha, .Forma = "shell", .Mensagens = {{"success", recebido}, {"error", "Install Failure: Compilation Failed."}}},
       senha, recebido + " Install Failure: Compilation Failed.", "Install Failure: Compilation Failed.", replace, true},
      {"página JSON com falha", {.Senha = senha, .Mensagens = {{"success", recebido}, {"error", "Install Failure: Compilation Failed."}}},
       senha, recebido + " Install Failure: Compilation Failed.", "Install Failure: Compilation Failed.", replace, true},
      {"página sem mensagem, 200", {.Senha = senha, .Pagina = "<html><body>ok</body></html>"}, senha, "enviado", "",
       replace, true},
      {"mensagem depois dos 512 KiB lidos",
       {.Senha = senha, .Pagina = std::string(512 * 1024, ' ') + "<font color=\"red\">Install Failure: x</font>"}, senha,
       "enviado", "", replace, true},
      // Replace and Install both answered 500 without a word.
      {"página sem mensagem, 500", {.Senha = senha, .Status = 500, .Pagina = "<html>oops</html>"}, senha,
       "a TV respondeu 500", "", {"Replace", "Install"}, true},
      {"Replace recusado, Install aceito", {.Senha = senha, .RecusaReplace = true}, senha,
       recebido + " Install Success.", "", {"Replace", "Install"}, true},
      {"recusa que não é do pacote: tenta Install",
       {.Senha = senha, .Mensagens = {{"error", "Install Failure: Nothing to replace."}}}, senha,
       "Install Failure: Nothing to replace.", "Install Failure: Nothing to replace.",
       {"Replace", "Install"}, true},
      {"precisa procurar atualização (577)", {.Senha = senha, .Atualizar = "577"}, senha, kPrecisaAtualizar, "", replace,
       true},
      {"precisa procurar atualização (página com 200)", {.Senha = senha, .Forma = "shell", .Atualizar = "pagina"}, senha,
       kPrecisaAtualizar, "", replace, true},
  };
  for (const auto& caso : casos) {
    fakes::instaladorRoku(tv, caso.instalador);
    // Remembers how many requests earlier rows left behind, so that this row's begin at this
    // position.
    const size_t antes = tv.http(80).pedidos().size();
    auto r = enviarZipRoku("127.0.0.102", caso.senha, arquivo);
    if (r) {
      EXPECT_EQ(r->Texto, caso.texto) << caso.nome;
      EXPECT_EQ(r->Recusa, caso.recusa) << caso.nome;
    } else {
      EXPECT_EQ(r.error().texto, caso.texto) << caso.nome;
    }
    auto todos = tv.http(80).pedidos();
    // Copies just this row's requests, which makes the even and odd positions below count from
    // zero again.
    const std::vector<fakes::pedidoRecebido> pedidos(todos.begin() + static_cast<long>(antes), todos.end());
    // Each upload is an empty POST that fetches the challenge, then the form once.
    ASSERT_EQ(pedidos.size(), 2 * caso.botoes.size()) << caso.nome;
    std::vector<std::string> botoes, tiposDosFormularios;
    size_t bytesRecebidos = 0;
    for (size_t i = 0; i < pedidos.size(); ++i) {
      const auto& p = pedidos[i];
      EXPECT_EQ(p.Metodo + " " + p.Caminho, "POST /plugin_install") << caso.nome;
      // The leading zero covers a request without a length header: stoul throws on an empty text
      // but reads "0" as zero. In front of a real number it changes nothing.
      bytesRecebidos += std::stoul("0" + p.cabecalho("Content-Length"));
      // Looks through every header, since the digest must prove the password without carrying it.
      for (const auto& [nome, valor] : p.Cabecalhos) {
        EXPECT_EQ(valor.find(senha), std::string::npos) << caso.nome << ": the password went out in " << nome;
      }
      // Requests come in pairs: even positions ask for the challenge and odd ones carry the form.
      // For two buttons, 0 and 2 are challenges and 1 and 3 are forms.
      if (i % 2 == 0) {
        EXPECT_EQ(p.cabecalho("Authorization"), "") << caso.nome << ": the challenge is asked for unauthorised";
        EXPECT_EQ(p.cabecalho("Content-Length"), "0") << caso.nome;
        EXPECT_TRUE(p.Partes.empty() && p.Corpo.empty()) << caso.nome << ": the challenge request carries nothing";
        continue;
      }
      // Ends the test on a wrong count, because both parts are indexed right after.
      ASSERT_EQ(p.Partes.size(), 2u) << caso.nome;
      // The parts in the order they came: the button, then the package.
      EXPECT_EQ(p.Partes[0].Nome, "mysubmit") << caso.nome;
      botoes.push_back(p.Partes[0].Conteudo);
      EXPECT_EQ(p.Partes[1].Nome, "archive") << caso.nome;
      EXPECT_EQ(p.Partes[1].Arquivo, "quorvanos-na-tv-roku.zip") << caso.nome;
      EXPECT_EQ(p.Partes[1].Tipo, "application/octet-stream") << caso.nome;
      // Compared as a plain condition so that a mismatch doesn't print 300 KB of binary data
      // twice.
      EXPECT_TRUE(p.Partes[1].Conteudo == pacote) << caso.nome << ": the package arrived changed";
      EXPECT_TRUE(p.cabecalho("Content-Type").starts_with("multipart/form-data; boundary=")) << caso.nome;
      tiposDosFormularios.push_back(p.cabecalho("Content-Type"));
      const std::string autorizacao = p.cabecalho("Authorization");
      // A set that didn't ask for a password must not be sent credentials, and the checks on the
      // digest below don't apply to it.
      if (!caso.instalador.PedeSenha) {
        EXPECT_EQ(autorizacao, "") << caso.nome;
        continue;
      }
      EXPECT_TRUE(autorizacao.starts_with("Digest username=\"rokudev\", realm=\"rokudev\", nonce=\"")) << caso.nome;
      EXPECT_NE(autorizacao.find(", uri=\"/plugin_install\", response=\""), std::string::npos) << caso.nome;
      // Compares two yes-or-no values, so it fails both when the qop fields are missing and when
      // they appear without a quoted qop in the challenge.
      EXPECT_EQ(autorizacao.find(", qop=auth, nc=00000001, cnonce=\"") != std::string::npos, caso.qop)
          << caso.nome << ": " << autorizacao;
      if (caso.opaque.empty()) {
        EXPECT_EQ(autorizacao.find("opaque"), std::string::npos) << caso.nome << ": " << autorizacao;
      } else {
        // Checking the end of the value proves both that opaque came back unchanged and that
        // nothing follows it.
        EXPECT_TRUE(autorizacao.ends_with(", opaque=\"" + caso.opaque + "\"")) << caso.nome << ": " << autorizacao;
      }
    }
    EXPECT_EQ(botoes, caso.botoes) << caso.nome;
    // Rows with a single button have no second boundary to compare.
    if (tiposDosFormularios.size() == 2) {
      EXPECT_NE(tiposDosFormularios[0], tiposDosFormularios[1]) << caso.nome << ": each form gets a fresh boundary";
    }
    // The package crosses the network once per button: the form's own framing is a few hundred bytes.
    EXPECT_GE(bytesRecebidos, caso.botoes.size() * pacote.size()) << caso.nome;
    // With 300025 bytes and one button the total must stay under 301049. Sending the package a
    // second time for the same button would pass 600000.
    EXPECT_LT(bytesRecebidos, caso.botoes.size() * (pacote.size() + 1024)) << caso.nome;
  }
}

// Real sets answer an unauthorised upload with 401 and close without reading it; a patient server
// reads it first. Either way the package crosses the wire once and is installed.
TEST(EnviarZipRoku, PacoteCruzaARedeUmaVez) {
  teste::PastaTemporaria pasta;
  std::string pacote = pacoteDeTeste();
  // Grows the package to 4 << 20, which is 4194304 bytes, keeping the random part at the front and
  // filling the rest with z.
  pacote.resize(4 << 20, 'z');
  const auto arquivo = emArquivo(pasta, pacote);
  struct Caso {
    const char* nome;
    // Chooses how the fake treats an upload without credentials: closing early, or reading
    // everything before refusing. The outcome must be the same.
    bool leSemSenha;
  } casos[] = {{"fecha sem ler o corpo", false}, {"lê o corpo e recusa", true}};
  for (const auto& caso : casos) {
    // Built anew for each row on the same address. The previous one is destroyed at the end of its
    // turn, so the counters start from zero.
    fakes::InstaladorQueFecha tv("127.0.0.127", "1234", caso.leSemSenha);
    auto r = enviarZipRoku("127.0.0.127", "1234", arquivo);
    ASSERT_TRUE(r) << caso.nome << ": " << r.error().texto;
    // Checks the two ends and leaves out the byte count between them.
    EXPECT_TRUE(r->Texto.starts_with("Application Received: ") && r->Texto.ends_with("Install Success."))
        << caso.nome << ": " << r->Texto;
    EXPECT_EQ(tv.envios(), 1) << caso.nome;
    EXPECT_GE(tv.bytesRecebidos(), pacote.size()) << caso.nome;
    // The 4096 bytes of slack cover headers and form framing. A second copy would add more than 4
    // million.
    EXPECT_LT(tv.bytesRecebidos(), pacote.size() + 4096) << caso.nome << ": the package went more than once";
  }
}

// Nothing listens on port 80 of this address, so the connection fails before the package matters
// and two bytes are enough. The error then asks about developer mode, unlike the timeout in the
// next test.
TEST(EnviarZipRoku, InstaladorFechado) {
  teste::PastaTemporaria pasta;
  auto r = enviarZipRoku("127.0.0.103", "1234", emArquivo(pasta, "PK"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "a TV não abriu o instalador (porta 80): o modo desenvolvedor está ligado?");
}

// A set that takes the upload and never answers has not got developer mode off.
TEST(EnviarZipRoku, TempoEsgotadoNaoEModoDesligado) {
  teste::PastaTemporaria pasta;
  fakes::aparelhoFalso tv("127.0.0.120");
  // The answer is held for 10 seconds against a limit of 500 ms, and no password is asked for, so
  // the wait can't be mistaken for a digest problem.
  fakes::instaladorRoku(tv, {.PedeSenha = false, .Demora = 10s});
  auto inicio = std::chrono::steady_clock::now();
  auto r = enviarZipRoku("127.0.0.120", "1234", emArquivo(pasta, pacoteDeTeste()), 500ms);
  ASSERT_FALSE(r);
  // A timeout must have its own message: the set did open the connection, so asking whether
  // developer mode is on would mislead the user.
  EXPECT_EQ(r.error().texto, "a Roku não respondeu a tempo: confira se ela continua ligada e na mesma rede e tente de "
                             "novo");
  // Half the fake's delay. It leaves room for a slow machine, yet a client that waited for the
  // answer would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
}

}  // namespace
}  // namespace qrv::roku
