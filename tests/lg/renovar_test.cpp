#include "lg/renovar.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "lg/instalar.h"
#include "tests/fakes/tv_lg.h"
#include "tests/lg/pacote_falso.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lg = qrv::lg;
using qrv::teste::lerArquivo;

namespace {

unsigned modo(const fs::path& arquivo) {
  struct stat st {};
  ::stat(arquivo.c_str(), &st);
  return st.st_mode & 0777;
}

// LG's session service over HTTPS, recording the tokens it was sent to renew. The time left it
// answers, the renewal's status, and whether the renewal's answer quotes the request, are the
// test's to choose.
class SessaoFalsa {
 public:
  // Handlers are registered before the server listens, and the port is bound before the thread
  // starts, so porta_ already holds the number when base() is first called.
  explicit SessaoFalsa(const qrv::teste::Certificados& certs) : servidor_(certs.certificado.c_str(), certs.chave.c_str()) {
    servidor_.Get(lg::kCaminhoSessao, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard trava(mu_);
      tokens_.push_back(req.get_param_value("sessionToken"));
      res.status = status_;
      // The echo carries the token twice, as it was sent in req.target and decoded after "token=",
      // so a log that hides just one form still shows the other.
      if (ecoar_) res.set_content("pedido: " + req.target + " token=" + req.get_param_value("sessionToken"), "text/plain");
      else res.set_content("{\n  \"result\": \"success\",\n\t\"expire\": \"50:00:00\"\n}\n", "application/json");
    });
    servidor_.Get(lg::kCaminhoTempoRestante, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard trava(mu_);
      consultas_.push_back(req.get_param_value("sessionToken"));
      res.status = status_;
      res.set_content(R"({"result":"success","errorCode":"200","errorMsg":")" + resta_ + "\"}", "application/json");
    });
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    // Returning earlier could let a test connect, or the destructor call stop, before the server
    // is accepting.
    qrv::teste::esperarAte([this] { return servidor_.is_running(); });
  }
  ~SessaoFalsa() {
    // stop makes listen_after_bind return, which lets join finish; a std::thread destroyed while
    // still joinable ends the program.
    servidor_.stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(porta_); }
  std::vector<std::string> tokens() {
    std::lock_guard trava(mu_);
    return tokens_;
  }
  std::vector<std::string> consultas() {
    std::lock_guard trava(mu_);
    return consultas_;
  }
  void responder(int status, std::string resta, bool ecoar = false) {
    std::lock_guard trava(mu_);
    status_ = status;
    resta_ = std::move(resta);
    ecoar_ = ecoar;
  }

 private:
  httplib::SSLServer servidor_;
  int porta_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> tokens_, consultas_;
  int status_ = 200;
  std::string resta_ = "999:58:40";
  bool ecoar_ = false;
};

// The data folder, the search path with stand-in launchctl and systemctl, the session service.
class Renovacao : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", casa_.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (casa_.caminho() / "dados").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (casa_.caminho() / "config").c_str(), 1);
    ::setenv("PATH", ((casa_.caminho() / "bin").string() + ":" + caminhoOriginal_).c_str(), 1);
    ::setenv("QRV_SESSAO_LG", sessao_.base().c_str(), 1);
    ferramenta("systemctl", 0);
    ferramenta("launchctl", 0);
  }
  // The next fixture reads PATH into caminhoOriginal_ when it is built, so without this the bin
  // folders of finished tests would pile up in it.
  void TearDown() override { ::setenv("PATH", caminhoOriginal_.c_str(), 1); }

  // A stand-in tool that records its arguments and ends with the status.
  void ferramenta(const std::string& nome, int status) {
    fs::create_directories(casa_.caminho() / "bin");
    fs::path arquivo = casa_.caminho() / "bin" / nome;
    // Each call appends one line, the name and its arguments, so counting lines in the shared file
    // counts the calls of both tools.
    std::ofstream(arquivo) << "#!/bin/sh\necho \"" << nome << " $*\" >> " << (casa_.caminho() / "ferramentas").string()
                           << "\nexit " << status << "\n";
    fs::permissions(arquivo, fs::perms::owner_all);
  }
  std::string ferramentas() { return lerArquivo(casa_.caminho() / "ferramentas"); }
  fs::path dados() const { return casa_.caminho() / "dados" / "QuorvanosTV"; }
  std::vector<std::string> linhasDoLog() {
    std::vector<std::string> linhas;
    std::ifstream f(dados() / "renovacao.log");
    for (std::string l; std::getline(f, l);) linhas.push_back(l);
    return linhas;
  }

  std::string caminhoOriginal_ = std::getenv("PATH");
  qrv::teste::PastaTemporaria casa_;
  qrv::teste::Certificados certs_;
  // Declared after certs_, because members are built in order and the server loads its certificate
  // from those files.
  SessaoFalsa sessao_{certs_};
};

TEST_F(Renovacao, ArquivoDosTokens) {
  struct Caso {
    const char* nome;
    std::string antes;  // the file's content before the store; "-" for no file
    std::string ip, token;
    std::string depois;  // "=": the file stays as it was, and the store says so
  } casos[] = {
      {"primeiro", "-", "192.168.0.9", "aaaaaaaaaaaaaaaa", "{\n  \"192.168.0.9\": \"aaaaaaaaaaaaaaaa\"\n}"},
      {"segundo em ordem de chave", "{\"192.168.0.9\":\"a\"}", "192.168.0.10", "b",
       "{\n  \"192.168.0.10\": \"b\",\n  \"192.168.0.9\": \"a\"\n}"},
      {"substitui", "{\"10.0.0.1\":\"velho\",\"10.0.0.2\":\"outro\"}", "10.0.0.1", "novo",
       "{\n  \"10.0.0.1\": \"novo\",\n  \"10.0.0.2\": \"outro\"\n}"},
      {"membros que nao sao texto saem", "{\"a\":1,\"b\":\"x\",\"c\":null}", "d", "y",
       "{\n  \"b\": \"x\",\n  \"d\": \"y\"\n}"},
      {"arquivo que nao e JSON vale vazio", "{meio arquivo", "e", "z", "{\n  \"e\": \"z\"\n}"},
      {"JSON que nao e objeto vale vazio", "[\"x\"]", "e", "z", "{\n  \"e\": \"z\"\n}"},
      // Another set's token past the first MiB: rewriting from a part would lose it.
      {"maior que o teto fica como esta", "{\"10.0.0.1\":\"a\"," + std::string(lg::kTetoDoArquivoDeTokens, ' ') +
       "\"10.0.0.2\":\"b\"}", "10.0.0.3", "c", "="},
      {"do tamanho do teto ainda e lido", "{\"10.0.0.1\":\"a\"" + std::string(lg::kTetoDoArquivoDeTokens - 16, ' ') + "}",
       "10.0.0.3", "c", "{\n  \"10.0.0.1\": \"a\",\n  \"10.0.0.3\": \"c\"\n}"},
  };
  for (const auto& caso : casos) {
    fs::remove_all(dados());
    if (caso.antes != "-") {
      fs::create_directories(dados());
      std::ofstream(lg::arquivoDosTokens()) << caso.antes;
    }
    auto guardado = lg::guardarTokenDaLG(caso.ip, caso.token);
    if (caso.depois == "=") {
      ASSERT_FALSE(guardado) << caso.nome;
      EXPECT_NE(guardado.error().texto.find("não pôde ser lido inteiro (file larger than 1048576 bytes)"), std::string::npos)
          << guardado.error().texto;
      // The old content must survive the refusal whole, and lerTokens must fail too instead of
      // returning the part it read.
      EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), caso.antes) << caso.nome;
      EXPECT_FALSE(lg::lerTokens()) << caso.nome;
      continue;
    }
    EXPECT_TRUE(guardado) << caso.nome << ": " << guardado.error().texto;
    EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), caso.depois) << caso.nome;
    EXPECT_EQ(modo(lg::arquivoDosTokens()), 0600u) << caso.nome;
  }
}

// Storing the token the file already holds for that set writes nothing (each write is flushed to
// disk while other installs wait for the lock); another token, or a file another program left
// readable by all, is written.
TEST_F(Renovacao, MesmoTokenNaoReescreveOArquivo) {
  // A changed inode number is taken as the sign of a write, which counts on the file being
  // replaced by a new one and not edited in place.
  auto inode = [] {
    struct stat st {};
    return ::stat(lg::arquivoDosTokens().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.1", "0123456789abcdef"));
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.2", "fedcba9876543210"));
  const std::string texto = lerArquivo(lg::arquivoDosTokens());
  const auto antes = inode();
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.1", "0123456789abcdef"));
  EXPECT_EQ(inode(), antes) << "the same token was written again";
  EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), texto);

  // Mode 0604 with the same token: the content alone would need no write, so the return to 0600
  // shows that the mode is looked at as well.
  fs::permissions(lg::arquivoDosTokens(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.1", "0123456789abcdef"));
  EXPECT_EQ(modo(lg::arquivoDosTokens()), 0600u);
  EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), texto);

  // Read again here because the permission repair above may have replaced the file.
  const auto aberto = inode();
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.1", "novo-token-da-tv-123"));
  EXPECT_NE(inode(), aberto);
  EXPECT_EQ(lg::lerTokens().value_or(std::map<std::string, std::string>{}),
            (std::map<std::string, std::string>{{"10.0.0.1", "novo-token-da-tv-123"}, {"10.0.0.2", "fedcba9876543210"}}));
}

// A tokens file that cannot be read at all (here a folder in its place) is not overwritten either.
TEST_F(Renovacao, ArquivoDosTokensIlegivelNaoESobrescrito) {
  // Reading a folder as a file fails even when the tests run as root, which a file without
  // permissions would not.
  fs::create_directories(lg::arquivoDosTokens());
  auto guardado = lg::guardarTokenDaLG("10.0.0.3", "0123456789abcdef");
  ASSERT_FALSE(guardado);
  EXPECT_NE(guardado.error().texto.find("não pôde ser lido inteiro"), std::string::npos) << guardado.error().texto;
  EXPECT_TRUE(fs::is_directory(lg::arquivoDosTokens()));
  // The renewal mode says why it renewed nothing.
  lg::renovarLG(certs_.ca);
  // One line for the whole run, with * in place of an address, as no set could be named.
  auto linhas = linhasDoLog();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find("TV *: erro: o arquivo " + lg::arquivoDosTokens().string()), std::string::npos) << linhas[0];
  EXPECT_TRUE(sessao_.tokens().empty());
}

// The bound is 16 bytes: 16 digits are usable and 15 are not. A space or newline inside gives
// Nenhum, while a tab, DEL, NUL or non-ASCII byte gives Ilegivel. The NUL row passes its length,
// 17, because the string would otherwise stop before that byte.
TEST(Token, SoASCIIImprimivel) {
  struct Caso {
    std::string token;
    lg::FormaDoToken forma;
  } casos[] = {
      {"0123456789abcdef", lg::FormaDoToken::Usavel},
      {"A1b2-C3d4_E5f6.G7h8~!@#$%^&*()+=", lg::FormaDoToken::Usavel},
      {"0123456789abcde", lg::FormaDoToken::Nenhum},
      {"", lg::FormaDoToken::Nenhum},
      {"0123456789 abcdef", lg::FormaDoToken::Nenhum},
      {"0123456789\nabcdef", lg::FormaDoToken::Nenhum},
      {std::string(20, '\xFF'), lg::FormaDoToken::Ilegivel},
      {"0123456789abcdef\t", lg::FormaDoToken::Ilegivel},
      {"0123456789abcdef\x7F", lg::FormaDoToken::Ilegivel},
      {"token-com-acentuação", lg::FormaDoToken::Ilegivel},
      {std::string("0123456789abcdef\0", 17), lg::FormaDoToken::Ilegivel},
  };
  for (const auto& caso : casos) EXPECT_EQ(lg::formaDoToken(caso.token), caso.forma) << caso.token;
}

// The store itself never writes what the strict JSON writer would throw on, nor anything else
// that is not printable ASCII.
TEST_F(Renovacao, TokenIlegivelNuncaGuardado) {
  lg::guardarTokenDaLG("10.0.0.1", "0123456789abcdef");
  std::string antes = lerArquivo(lg::arquivoDosTokens());
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the d, e, f and digits after it all are.
  for (const std::string& ruim : {std::string(20, '\xFF'), std::string("abc\x01" "def0123456789")}) {
    lg::guardarTokenDaLG("10.0.0.2", ruim);
    EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), antes);
  }
}

TEST_F(Renovacao, GuardasAoMesmoTempoNaoPerdemMembros) {
  {
    std::vector<qrv::FioUnido> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        // t is captured by value, so each thread keeps its own prefix and the 40 names t0.0 to
        // t3.9 do not collide.
        for (int i = 0; i < 10; ++i) lg::guardarTokenDaLG("t" + std::to_string(t) + "." + std::to_string(i), "x");
      });
  }
  std::vector<std::unique_ptr<qrv::teste::Processo>> processos;
  // Separate programs are tried as well, because a lock that works between the threads of one
  // process may not hold between processes, nor the reverse.
  for (int p = 0; p < 4; ++p)
    processos.push_back(std::make_unique<qrv::teste::Processo>(
        std::vector<std::string>{QRV_GUARDAR_TOKEN, "p" + std::to_string(p), "10"}, std::map<std::string, std::string>{}));
  for (auto& p : processos) EXPECT_EQ(p->esperarFim(60s), 0);
  auto json = lerArquivo(lg::arquivoDosTokens());
  // 80 members, 40 from the threads and 40 from the programs, give one line each, and the opening
  // brace adds one more newline while the closing brace has none: 81.
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 81) << json;
}

TEST_F(Renovacao, RenovaCadaTVEAnotaNoLog) {
  // The space and the + would arrive changed if they were sent raw in the query, so this token
  // comes back equal only if the request encodes it.
  lg::guardarTokenDaLG("192.168.0.9", "token de teste+1/2");
  lg::guardarTokenDaLG("192.168.0.10", "outro-token-0123456789");
  lg::renovarLG(certs_.ca);
  EXPECT_EQ(sessao_.tokens(), (std::vector<std::string>{"outro-token-0123456789", "token de teste+1/2"}));
  EXPECT_EQ(sessao_.consultas(), sessao_.tokens()) << "each set's time left is asked with its own token";
  auto linhas = linhasDoLog();
  // Two lines for each set: the renewal's answer, then the time left.
  ASSERT_EQ(linhas.size(), 4u);
  const RE2 formato(R"(\d\d/\d\d/\d{4} \d\d:\d\d TV (\S+): (.*))");
  std::string ip, resultado;
  ASSERT_TRUE(RE2::FullMatch(linhas[0], formato, &ip, &resultado)) << linhas[0];
  EXPECT_EQ(ip, "192.168.0.10");
  // The service's body spans several lines and has a tab; each run of white space becomes one
  // space, which keeps the entry on one line.
  EXPECT_EQ(resultado, "200 { \"result\": \"success\", \"expire\": \"50:00:00\" }");
  ASSERT_TRUE(RE2::FullMatch(linhas[1], formato, &ip, &resultado)) << linhas[1];
  EXPECT_EQ(ip, "192.168.0.10");
  EXPECT_EQ(resultado, "tempo restante: 999:58");
  EXPECT_EQ(modo(dados() / "renovacao.log"), 0600u);

  // Without the test's authority the certificate is refused: the line says so, and never the token.
  lg::renovarLG();
  linhas = linhasDoLog();
  // Four lines from the first run and one per set from this one: after a failed renewal no time
  // left is logged.
  ASSERT_EQ(linhas.size(), 6u);
  for (size_t i = 4; i < 6; ++i) {
    EXPECT_NE(linhas[i].find(": erro: "), std::string::npos) << linhas[i];
    EXPECT_EQ(linhas[i].find("token"), std::string::npos) << linhas[i];
    EXPECT_EQ(linhas[i].find("sessionToken"), std::string::npos) << linhas[i];
  }
}

TEST_F(Renovacao, FalhaDeRedeNoLogSemOToken) {
  ::setenv("QRV_SESSAO_LG", "https://127.0.0.76:1", 1);
  lg::guardarTokenDaLG("10.1.1.1", "SEGREDO-DO-TOKEN-123456");
  lg::renovarLG(certs_.ca);
  auto linhas = linhasDoLog();
  ASSERT_EQ(linhas.size(), 1u);
  const RE2 formato(R"(\d\d/\d\d/\d{4} \d\d:\d\d TV 10\.1\.1\.1: erro: .+)");
  EXPECT_TRUE(RE2::FullMatch(linhas[0], formato)) << linhas[0];
  EXPECT_EQ(linhas[0].find("SEGREDO"), std::string::npos) << linhas[0];
}

// A whole install with a token on the set: stored, renewed, scheduled; and no secret in any
// line, log or console output.
TEST_F(Renovacao, InstalacaoGuardaRenovaEAgendaSemMostrarSegredos) {
  const std::string token = "TOKENSECRETO0123456789abcdef";
  // The password is in capitals here while the install below is given zxcvbn, so the install has
  // to bridge the difference in case.
  qrv::fakes::TVLGFalsa tv("127.0.0.77", {.Senha = "ZXCVBN", .Chave = "pem-rsa"});
  std::string pacote = qrv::teste::pacoteComVersao("3.1");
  qrv::teste::ServidorLocal portal([&](httplib::Server& s) {
    s.Get("/tv.ipk", [&](const httplib::Request&, httplib::Response& r) { r.set_content(pacote, "application/octet-stream"); });
  });
  ::setenv("QRV_PORTAL", portal.base().c_str(), 1);
  qrv::portal::appDaTV app{.Chave = "tv", .Nome = "Quorvanos TV", .Pacote = "com.quorvanos.tv", .LG = true,
                           .Ipk = portal.base() + "/tv.ipk"};
  struct Caso {
    const char* nome;
    std::string token;
    bool guardado;
    std::string linha;  // after "Abrindo o app..."
  } casos[] = {{"token de 15 bytes", "123456789012345", false, ""},
               {"token com espaco", "1234567890 123456", false, ""},
               {"token de 20 bytes 0xFF", std::string(20, '\xFF'), false, lg::kTokenIlegivel},
               {"token com byte de controle", "ABCDEFGHIJ\x01KLMNOPQRS", false, lg::kTokenIlegivel},
               {"token bom", token, true,
                "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele estiver "
                "ligado)."}};
  // The row with the good token comes last because the fake set, the tokens file and the log are
  // shared by all rows, and the earlier rows expect neither file to have content.
  for (const auto& caso : casos) {
    std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << caso.token << "\n";
    // The same version as the package served, so the install ends at the version check with the
    // line saying it is already the newest.
    tv.instalarApp("com.quorvanos.tv", "3.1");
    // Drops what the fake recorded for the previous row, so the list below holds this row's two
    // launches alone.
    tv.esquecerPedidos();
    std::vector<std::string> linhas;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto relatar = [&](const std::string& l) { linhas.push_back(l); };
    auto r = lg::instalarLG(tv.endereco(), "zxcvbn", relatar, app);
    if (r) lg::concluirLG(tv.endereco(), relatar, certs_.ca);
    // Both captures end before the assertions, so a failing one prints to the real console and the
    // next row can start a new capture.
    std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << caso.nome << ": " << r.error().texto;
    // The set's own Extend first, so that our app ends on screen.
    EXPECT_EQ(tv.pedidos(),
              (std::vector<std::string>{
                  "luna-send-pub -n 1 -f luna://com.webos.applicationManager/launch "
                  "{\"id\":\"com.palmdts.devmode\",\"params\":{\"extend\":true}}",
                  "luna-send-pub -n 1 -f luna://com.webos.applicationManager/launch {\"id\":\"com.quorvanos.tv\"}"}))
        << caso.nome;
    std::vector<std::string> esperadas = {"Pegando a chave da TV...", "Baixando Quorvanos TV para LG...",
                                          "Conectando na TV 127.0.0.77...",
                                          "Quorvanos TV já está na versão 3.1, a mais nova.",
                                          "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app..."};
    // 999:58:40 has 999 whole hours, and 999 / 24 gives 41 whole days.
    if (caso.guardado) esperadas.push_back("O Modo Desenvolvedor desta LG vale por mais 41 dias.");
    if (!caso.linha.empty()) esperadas.push_back(caso.linha);
    EXPECT_EQ(linhas, esperadas) << caso.nome;
    EXPECT_EQ(fs::exists(lg::arquivoDosTokens()), caso.guardado) << caso.nome;
    // The two lines are the renewal's answer and the time left; a token that was not stored sends
    // no request and writes no line.
    EXPECT_EQ(linhasDoLog().size(), caso.guardado ? 2u : 0u) << caso.nome;

    std::string tudo = console + lerArquivo(dados() / "renovacao.log") + ferramentas();
    for (const auto& l : linhas) tudo += l + "\n";
    // The decrypted key is the secret: slices of its base64 body, as the reader writes it for libssh.
    std::vector<std::string> segredos = {caso.token, "ZXCVBN", "zxcvbn"};
    const std::string& clara = tv.chaveClara();
    // Takes 32 characters at every 200 through the base64 body, starting after the PEM header line
    // and ending before the footer.
    for (size_t i = clara.find('\n') + 1; i + 32 < clara.rfind("-----END"); i += 200) segredos.push_back(clara.substr(i, 32));
    // Three fixed entries plus at least six slices, so the search cannot pass just because no key
    // text was taken.
    ASSERT_GT(segredos.size(), 8u);
    for (const auto& segredo : segredos)
      EXPECT_EQ(tudo.find(segredo), std::string::npos) << caso.nome << ": a secret showed: " << segredo;
  }
  // A single token over the five rows: the four unusable ones did not reach the service.
  EXPECT_EQ(sessao_.tokens(), std::vector<std::string>{token});
  EXPECT_EQ(lerArquivo(lg::arquivoDosTokens()), "{\n  \"127.0.0.77\": \"" + token + "\"\n}");
  EXPECT_TRUE(fs::exists(dados() / "quorvanos-na-tv"));
  EXPECT_NE(ferramentas().find("systemctl --user enable --now br.com.bravelume.tv.renovar.timer"), std::string::npos);
}

TEST_F(Renovacao, SemAgendamentoAvisaParaApertarExtend) {
  const std::string token = "OUTROTOKEN0123456789";
  qrv::fakes::TVLGFalsa tv("127.0.0.78");
  fs::remove(casa_.caminho() / "bin/systemctl");
  ferramenta("systemctl", 4);
  std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << token;
  auto chave = lg::abrirChave(tv.chave(), "QWERTY");
  ASSERT_TRUE(chave);
  auto conexao = lg::conectarLG(tv.endereco(), *chave);
  ASSERT_TRUE(conexao) << conexao.error().texto;
  std::vector<std::string> linhas;
  auto r = lg::abrirERenovarLG(**conexao, tv.endereco(), "luna-send", "com.quorvanos.tv",
                               [&](const std::string& l) { linhas.push_back(l); }, certs_.ca);
  // The failed schedule is told as a warning line; the renewal itself went through and the call
  // still succeeds.
  EXPECT_TRUE(r);
  EXPECT_EQ(linhas, (std::vector<std::string>{"Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app...",
                                              "O Modo Desenvolvedor desta LG vale por mais 41 dias.",
                                              "Atenção: não consegui deixar a renovação automática: o systemctl terminou com status 4, sem "
                                              "dizer por quê. "
                                              "Abra o Developer Mode na TV e aperte Extend a cada 2 dias."}));
  EXPECT_EQ(sessao_.tokens(), std::vector<std::string>{token});
}

// 71:00:05 is 71 * 3600 + 5 = 255605 seconds. 0:00:00 gives 0, which is not the same as no value,
// and 12:60:00 gives none because minutes stop at 59. The 100000 open brackets check that deep
// nesting ends in no value and not in a crash.
TEST(TempoRestante, LidoDoErrorMsg) {
  struct Caso {
    std::string corpo;
    std::optional<long> segundos;
  } casos[] = {
      {R"({"result":"success","errorCode":"200","errorMsg":"999:58:40"})", 999 * 3600 + 58 * 60 + 40},
      {R"({"errorMsg":"71:00:05"})", 71 * 3600 + 5},
      {R"({"errorMsg":"0:00:00"})", 0},
      {R"({"errorMsg":" 12:30:00\n"})", 12 * 3600 + 30 * 60},
      {R"({"errorMsg":"12:60:00"})", std::nullopt},
      {R"({"errorMsg":"sessão inválida"})", std::nullopt},
      {R"({"errorMsg":999})", std::nullopt},
      {R"({"result":"fail"})", std::nullopt},
      {"999:58:40", std::nullopt},
      {std::string(100000, '[') , std::nullopt},
  };
  for (const auto& caso : casos) {
    auto resta = lg::lerTempoRestante(caso.corpo);
    EXPECT_EQ(resta ? std::optional<long>(resta->count()) : std::nullopt, caso.segundos) << caso.corpo.substr(0, 80);
  }
}

// The log may quote the service's answer: the user's alone, with no token in it even when the
// answer echoes the request; and the data folder the user closed stays closed.
TEST_F(Renovacao, LogSoDoUsuarioESemToken) {
  const std::string token = "SEGREDO+do/token=0123456789";
  fs::create_directories(dados());
  ::chmod(dados().c_str(), 0700);
  // An older log readable by all: the renewal has to narrow it to 0600, while the folder's own
  // 0700 must stay.
  std::ofstream(dados() / "renovacao.log") << "linha antiga\n";
  ::chmod((dados() / "renovacao.log").c_str(), 0644);
  ASSERT_TRUE(lg::guardarTokenDaLG("10.0.0.5", token));
  sessao_.responder(200, "999:58:40", true);
  lg::renovarLG(certs_.ca);
  ASSERT_EQ(sessao_.tokens(), std::vector<std::string>{token});
  std::string log = lerArquivo(dados() / "renovacao.log");
  EXPECT_NE(log.find("TV 10.0.0.5: 200 pedido: /secure/ResetDevModeSession.dev"), std::string::npos) << log;
  // The letters and digits of the two shorter pieces are the same with or without
  // percent-encoding, so they also catch the token as quoted inside the request target.
  for (const std::string& segredo : {token, std::string("SEGREDO"), std::string("0123456789")})
    EXPECT_EQ(log.find(segredo), std::string::npos) << log;
  EXPECT_EQ(modo(dados() / "renovacao.log"), 0600u);
  EXPECT_EQ(modo(dados()), 0700u);

  // A folder the program makes itself is rwxr-xr-x.
  fs::remove_all(casa_.caminho() / "dados");
  ASSERT_TRUE(qrv::plataforma::garantirPastaDeDados());
  EXPECT_EQ(modo(dados()), 0755u);
  ::chmod(dados().c_str(), 0700);
  ASSERT_TRUE(qrv::plataforma::garantirPastaDeDados());
  EXPECT_EQ(modo(dados()), 0700u);
}

// After an install request's last app: this set alone is renewed, with a short limit; a failure is
// said plainly; the time left is told, with a warning below a week; the schedule is made once.
TEST_F(Renovacao, FimDaInstalacaoRenovaEstaTVEDizOTempo) {
  const std::string token = "TOKEN-DESTA-TV-0123456789";
  qrv::fakes::TVLGFalsa tv("127.0.0.130");
  std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << token;
  auto chave = lg::abrirChave(tv.chave(), "QWERTY");
  ASSERT_TRUE(chave);
  auto conexao = lg::conectarLG(tv.endereco(), *chave);
  ASSERT_TRUE(conexao) << conexao.error().texto;
  const std::string agendada =
      "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele estiver ligado).";
  // 72:10:00 has 72 whole hours, which is 3 days and under the 168 hours of a week, so it warns;
  // 5:00:00 gives 0 whole days, hence the wording for less than 1 day.
  struct Caso {
    const char* nome;
    int status;
    std::string resta;
    bool foraDoAr;
    std::vector<std::string> linhas;
    std::optional<long> horas;
  } casos[] = {
      {"muito tempo", 200, "999:58:40", false, {"O Modo Desenvolvedor desta LG vale por mais 41 dias.", agendada}, 999},
      {"menos de uma semana", 200, "72:10:00", false,
       {"Atenção: o modo desenvolvedor desta LG acaba em 3 dias: abra o instalador com a TV ligada.", agendada}, 72},
      {"menos de um dia", 200, "5:00:00", false,
       {"Atenção: o modo desenvolvedor desta LG acaba em menos de 1 dia: abra o instalador com a TV ligada.", agendada}, 5},
      {"servico recusa", 500, "999:00:00", false,
       {"Atenção: a renovação do Modo Desenvolvedor desta TV falhou agora (o serviço da LG respondeu 500). Este "
        "computador tenta de novo a cada 6 horas; se continuar falhando, abra o Developer Mode na TV e aperte Extend.",
        agendada},
       std::nullopt},
      {"servico fora do ar", 200, "999:00:00", true, {}, std::nullopt},
  };
  // Another stored set is left to the schedule.
  ASSERT_TRUE(lg::guardarTokenDaLG("10.9.9.9", "TOKEN-DE-OUTRA-TV-0123456789"));
  for (const auto& caso : casos) {
    sessao_.responder(caso.status, caso.resta);
    if (caso.foraDoAr) ::setenv("QRV_SESSAO_LG", "https://127.0.0.76:1", 1);
    // Starts the tool record afresh, so the count of 2 below belongs to this row.
    fs::remove(casa_.caminho() / "ferramentas");
    auto antes = sessao_.tokens().size();
    std::vector<std::string> linhas;
    auto relatar = [&](const std::string& l) { linhas.push_back(l); };
    ASSERT_TRUE(lg::abrirEGuardarTokenLG(**conexao, tv.endereco(), "luna-send", "com.quorvanos.tv", relatar));
    // A second app of the same request: the renewal still waits for the end.
    ASSERT_TRUE(lg::abrirEGuardarTokenLG(**conexao, tv.endereco(), "luna-send", "com.quorvanos.tv", relatar));
    // Opening the app stores the token and leaves the renewal pending; concluirLG is what sends
    // it.
    EXPECT_EQ(sessao_.tokens().size(), antes) << caso.nome;
    linhas.clear();
    lg::concluirLG(tv.endereco(), relatar, certs_.ca);
    if (caso.foraDoAr) {
      // The reason in brackets comes from the network error, so this row has no fixed text and
      // just the start of the line is checked; the schedule is still made.
      ASSERT_EQ(linhas.size(), 2u) << caso.nome;
      EXPECT_TRUE(linhas[0].starts_with("Atenção: a renovação do Modo Desenvolvedor desta TV falhou agora (")) << linhas[0];
      EXPECT_EQ(linhas[0].find(token), std::string::npos) << linhas[0];
      EXPECT_EQ(linhas[1], agendada);
    } else {
      EXPECT_EQ(linhas, caso.linhas) << caso.nome;
      EXPECT_EQ(sessao_.tokens(), std::vector<std::string>(antes + 1, token)) << caso.nome;
    }
    auto resta = lg::tempoRestanteDaLG(tv.endereco());
    if (caso.horas) {
      ASSERT_TRUE(resta) << caso.nome;
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(resta->Resta).count(), *caso.horas) << caso.nome;
    }
    std::string ferramentasUsadas = ferramentas();
    // Two tool calls make up one schedule, though two apps were opened.
    EXPECT_EQ(std::count(ferramentasUsadas.begin(), ferramentasUsadas.end(), '\n'), 2) << ferramentasUsadas;
    // Nothing is left for a later request's end.
    linhas.clear();
    lg::concluirLG(tv.endereco(), relatar, certs_.ca);
    EXPECT_TRUE(linhas.empty()) << caso.nome;
    ::setenv("QRV_SESSAO_LG", sessao_.base().c_str(), 1);
  }
}

}  // namespace
