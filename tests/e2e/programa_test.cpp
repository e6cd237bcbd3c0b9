// The built program as a user meets it: started, its start line read, used over HTTP, its exit
// status checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "apoio.h"
#include "base/processo.h"

using namespace std::chrono_literals;
using qrv::teste::Instalador;
namespace fs = std::filesystem;

namespace {

httplib::Headers comHost(const std::string& host) { return {{"Host", host}}; }

// Ties the start line to what the Instalador helper takes from it: host, port and prefix put
// together again must give the page address exactly, and that address must then answer over HTTP.
TEST(Programa, LinhaInicialEPagina) {
  Instalador instalador;
  const std::string& linha = instalador.linhaInicial();
  EXPECT_TRUE(linha.starts_with("Instalador das Plataformas em TV dos Quorvanos aberto em http://127.0.0.1:")) << linha;
  EXPECT_EQ(instalador.hostPorta(), "127.0.0.1:" + std::to_string(instalador.porta())) << linha;
  // A slash and 32 hexadecimal digits make the 33 characters.
  EXPECT_EQ(instalador.prefixo().size(), 33u) << linha;
  // The search starts at index 1 to step over the slash; an upper-case digit would fail as well.
  EXPECT_EQ(instalador.prefixo().find_first_not_of("0123456789abcdef", 1), std::string::npos) << linha;
  EXPECT_EQ(instalador.pagina(), "http://" + instalador.hostPorta() + instalador.prefixo() + "/") << linha;
  httplib::Client cliente("127.0.0.1", instalador.porta());
  auto r = cliente.Get(instalador.prefixo() + "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<title>Instalador das Plataformas em TV dos Quorvanos</title>"), std::string::npos);
  // The placeholder must have been filled in before the page is sent. Its absence alone would also
  // hold for a page that shows no version, so the next check looks for the number itself.
  EXPECT_EQ(r->body.find("__VERSAO__"), std::string::npos);
  EXPECT_NE(r->body.find("1.9"), std::string::npos);
}

// What closed or crashed runs left goes at the next start; what a running one holds stays.
TEST(Programa, AoIniciarApagaOQueProcessosEncerradosDeixaram) {
  namespace fs = std::filesystem;
  // Declared before the installer, so it is destroyed after it: locals go in reverse order, and
  // the program must not outlive the folder it uses.
  qrv::teste::PastaTemporaria casa;
  const fs::path dados = casa.caminho() / "dados" / "QuorvanosTV";
  // The number of a process that has ended.
  pid_t morto = ::fork();
  // _exit ends the child at once, without running exit handlers or flushing output buffers copied
  // from the test process.
  if (morto == 0) ::_exit(0);
  ::waitpid(morto, nullptr, 0);
  // The wait has reaped the child, so its number does not even belong to a zombie any more. The
  // test's own number is sure to be alive until the test ends.
  const std::string m = std::to_string(morto), vivo = std::to_string(::getpid());
  // Makes the parent folders too, so names with and without a folder can share one list. Every
  // file gets the same bytes, so the contents give no hint about which ones may go.
  auto criar = [&](const fs::path& relativo) {
    fs::create_directories((dados / relativo).parent_path());
    std::ofstream(dados / relativo) << "PK resto";
  };
  // Most names carry the ended process's number, in a folder or in the file name; the two archives
  // at the end carry none and must go all the same.
  const std::vector<std::string> orfaos = {
      "baixando/" + m + "-aB3xYz/tv-1.apk", "baixando/" + m + "-aB3xYz/.trava",
      "baixando/" + m + "-aB3xYz/platform-tools.zip.baixando",
      // A crash before the lock file was made.
      "baixando/" + m + "-semTrv/fila-2.apk",
      // Earlier versions kept packages beside the data; and provisioning its archive.
      "tv-" + m + "-1.apk", "fila-" + m + "-4.apk.baixando", "pequenos-lg-" + m + "-2.ipk",
      "platform-tools.zip.baixando", "platform-tools.zip"};
  // Near misses that a pattern too wide would take: the same shapes with a living process's
  // number, another .zip without a number, and the unpacked tool beside its archive.
  const std::vector<std::string> ficam = {
      "baixando/" + vivo + "-emUso1/tv-3.apk", "tv-" + vivo + "-2.apk", "lg.json", "instalador-novo.zip",
      "platform-tools/adb"};
  for (const auto& nome : orfaos) criar(nome);
  for (const auto& nome : ficam) criar(nome);
  // A running installer holds its folder's lock (here, this test).
  int trava = ::open((dados / "baixando" / (vivo + "-emUso1") / ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(trava, 0);
  // A flock lock belongs to this open file, so the installer, opening the same path for itself,
  // finds it taken. It lasts until the descriptor is closed, which is why the close comes after
  // the last check.
  ASSERT_EQ(::flock(trava, LOCK_EX), 0);

  // Files and lock must be in place before this line, because starting the program is what sets
  // off the sweep. Both variables point into the temporary folder, so the run works on that data.
  Instalador instalador({{"HOME", casa.caminho().string()}, {"XDG_DATA_HOME", (casa.caminho() / "dados").string()}});

  // The sweep runs before the start line.
  for (const auto& nome : orfaos) EXPECT_FALSE(fs::exists(dados / nome)) << nome;
  EXPECT_FALSE(fs::exists(dados / "baixando" / (m + "-aB3xYz")));
  for (const auto& nome : ficam) EXPECT_TRUE(fs::exists(dados / nome)) << nome;
  ::close(trava);
}

// Both programs run at once. The request takes the first one's prefix to the second one's port, so
// the port is right and the prefix alone must cause the 404.
TEST(Programa, SegredoNovoACadaInicio) {
  Instalador um, dois;
  EXPECT_NE(um.prefixo(), dois.prefixo());
  httplib::Client cliente("127.0.0.1", dois.porta());
  auto r = cliente.Get(um.prefixo() + "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404) << "an address from another run is useless";
}

TEST(Programa, RespostasDoRoteadorEDasVerificacoes) {
  Instalador instalador;
  httplib::Client cliente("127.0.0.1", instalador.porta());
  const std::string p = instalador.prefixo();
  // The refused cases below show that this header is needed for a POST and that its value is
  // compared as text: "01" is not taken for "1".
  const httplib::Headers qrv = {{"X-Qrv", "1"}};
  // Each request is kept as a function and sent only when the loop reaches it, in table order,
  // over the one client that the lambdas hold by reference.
  struct Caso {
    const char* nome;
    std::function<httplib::Result()> pedir;
    int status;
    std::string corpo;
  } casos[] = {
      {"Host localhost", [&] { return cliente.Get(p + "/", comHost("localhost:" + std::to_string(instalador.porta()))); }, 403, "não\n"},
      {"POST sem X-Qrv", [&] { return cliente.Post(p + "/api/vivo", "{}", "application/json"); }, 403, "não\n"},
      {"POST com X-Qrv 01", [&] { return cliente.Post(p + "/api/vivo", {{"X-Qrv", "01"}}, "{}", "application/json"); }, 403, "não\n"},
      {"manutenção", [&] { return cliente.Post(p + "/api/vivo", qrv, "{}", "application/json"); }, 204, ""},
      {"caminho desconhecido", [&] { return cliente.Get(p + "/api/nada", qrv); }, 404, "404 page not found\n"},
      {"fora do prefixo", [&] { return cliente.Get("/"); }, 404, "404 page not found\n"},
      {"andamento desconhecido", [&] { return cliente.Get(p + "/api/andamento?id=x", qrv); }, 404, "?\n"},
      {"tipo com maiúscula", [&] { return cliente.Post(p + "/api/instalar", qrv, R"({"IP":"10.0.0.9","Tipo":"Android"})", "application/json"); }, 400, "TV inválida\n"},
  };
  for (auto& caso : casos) {
    auto r = caso.pedir();
    // An empty result means no HTTP answer arrived at all; the test has to stop here because the
    // next lines read through it.
    ASSERT_TRUE(r) << caso.nome;
    EXPECT_EQ(r->status, caso.status) << caso.nome;
    EXPECT_EQ(r->body, caso.corpo) << caso.nome;
  }
  // httplib does not follow redirects unless told to, so the 301 itself is what comes back.
  auto redirecionado = cliente.Get(p);
  ASSERT_TRUE(redirecionado);
  EXPECT_EQ(redirecionado->status, 301);
  EXPECT_EQ(redirecionado->get_header_value("Location"), p + "/");
}

TEST(Programa, FecharResponde204ESaiComStatusZero) {
  Instalador instalador;
  httplib::Client cliente("127.0.0.1", instalador.porta());
  // Taken before the request goes out, so the measured time covers the answer as well as the wait
  // for the exit.
  auto antes = std::chrono::steady_clock::now();
  auto r = cliente.Post(instalador.prefixo() + "/api/fechar", {{"X-Qrv", "1"}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  auto status = instalador.processo().esperarFim(60s);
  ASSERT_TRUE(status.has_value()) << "still running after a minute";
  EXPECT_EQ(*status, 0);
  auto gasto = std::chrono::steady_clock::now() - antes;
  EXPECT_GE(gasto, 250ms) << "the answer is given time to reach the page";
  // Ended because it was asked, not by the two-minute idle watchdog.
  EXPECT_LT(gasto, 60s);
}

// A second start while one runs opens the running one's page through the same browser call and
// ends, with the address known only to the user; once that one has ended, a start serves anew.
TEST(Programa, SegundoInicioAbreAPaginaDoQueRodaESai) {
  qrv::teste::PastaTemporaria casa;
  const auto aberturas = casa.caminho() / "aberturas";
  const auto navegador = casa.caminho() / "navegador";
  {
    // The inner block closes the stream, so the script is complete on disk before anything runs
    // it. "$*" joins the arguments into one line and >> appends, which makes one line per browser
    // call.
    std::ofstream script(navegador);
    script << "#!/bin/sh\necho \"$*\" >>'" << aberturas.string() << "'\n";
  }
  fs::permissions(navegador, fs::perms::owner_all);
  const std::map<std::string, std::string> ambiente = {{"HOME", casa.caminho().string()},
                                                       {"XDG_DATA_HOME", (casa.caminho() / "dados").string()},
                                                       {"QRV_NAVEGADOR", navegador.string()}};
  auto linhasAbertas = [&] {
    std::vector<std::string> linhas;
    std::istringstream texto(qrv::teste::lerArquivo(aberturas));
    for (std::string l; std::getline(texto, l);) linhas.push_back(l);
    return linhas;
  };

  Instalador primeiro(ambiente);
  // The browser call is a separate process that may write after the start line is out, so the test
  // waits for its line instead of looking once.
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return linhasAbertas().size() == 1; }, 30s));
  const auto arquivo = casa.caminho() / "dados/QuorvanosTV/instancia";
  EXPECT_EQ(qrv::teste::lerArquivo(arquivo), primeiro.pagina() + "\n");
  // The file holds the address with its secret prefix, so it must be exactly 0600. The mask drops
  // the special bits and keeps the nine permission bits.
  EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  {
    qrv::teste::Processo segundo({qrv::teste::caminhoDoInstalador()}, ambiente);
    auto linha = segundo.linha();
    ASSERT_TRUE(linha);
    EXPECT_EQ(*linha, primeiro.linhaInicial()) << "the running one's address, not a new one";
    auto status = segundo.esperarFim(60s);
    ASSERT_TRUE(status.has_value()) << "a second start must not stay";
    EXPECT_EQ(*status, 0);
  }
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return linhasAbertas().size() == 2; }, 30s));
  auto abertas = linhasAbertas();
  EXPECT_EQ(abertas[0], abertas[1]) << "the browser is handed the page as at the first start";
  EXPECT_NE(qrv::teste::lerArquivo(casa.caminho() / "dados/QuorvanosTV/abrir.html").find(primeiro.pagina()),
            std::string::npos)
      << "it leads to the running one's page";

  httplib::Client cliente("127.0.0.1", primeiro.porta());
  ASSERT_TRUE(cliente.Post(primeiro.prefixo() + "/api/fechar", {{"X-Qrv", "1"}}, "{}", "application/json"));
  // The first run must be gone before the third starts; otherwise the third would find it running
  // and show its address again.
  ASSERT_TRUE(primeiro.processo().esperarFim(60s).has_value());
  Instalador terceiro(ambiente);
  EXPECT_NE(terceiro.pagina(), primeiro.pagina()) << "the file left behind names a run that is gone";
  EXPECT_EQ(qrv::teste::lerArquivo(arquivo), terceiro.pagina() + "\n");
}

// Starts that come together (a double click, a second click while the first is still coming up)
// must not both serve: each waits while another is between looking for a running copy and
// recording its own, then finds that one. The test holds that turn itself, so the starts meet it.
TEST(Programa, IniciosAoMesmoTempoServemUmaVez) {
  qrv::teste::PastaTemporaria casa;
  const auto pasta = casa.caminho() / "dados/QuorvanosTV";
  // Made by hand because the lock file has to exist, and be held, before the first installer runs.
  fs::create_directories(pasta);
  const std::map<std::string, std::string> ambiente = {{"HOME", casa.caminho().string()},
                                                       {"XDG_DATA_HOME", (casa.caminho() / "dados").string()},
                                                       {"QRV_NAVEGADOR", "/bin/true"}};
  const auto travaDoInicio = pasta / "instancia.trava";
  int vez = ::open(travaDoInicio.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(vez, 0);
  ASSERT_EQ(::flock(vez, LOCK_EX), 0);

  constexpr int kInicios = 4;
  std::vector<std::unique_ptr<qrv::teste::Processo>> inicios;
  for (int i = 0; i < kInicios; ++i) {
    inicios.push_back(std::make_unique<qrv::teste::Processo>(std::vector<std::string>{qrv::teste::caminhoDoInstalador()},
                                                             ambiente));
  }
  std::vector<std::string> linhas;
  // Each pass gives every start 20 ms to print, up to 80 ms for four. It ends when all four wait
  // at the lock, or as soon as one prints a line, which is the failure checked next.
  ASSERT_TRUE(qrv::teste::esperarAte(
      [&] {
        for (auto& p : inicios) {
          if (auto l = p->linha(std::chrono::milliseconds(20))) linhas.push_back(*l);
        }
        return qrv::teste::esperandoATrava(vez) == kInicios || !linhas.empty();
      },
      120s));
  // The message is built only when the check fails, so front() is not reached on an empty list.
  ASSERT_TRUE(linhas.empty()) << "a start served while another was coming up: " << linhas.front();
  ::close(vez);

  // Closing the descriptor gave up the lock, so the starts now take their turns. The list was
  // empty up to here, so it ends with one line per start.
  for (auto& p : inicios) {
    auto l = p->linha(60s);
    ASSERT_TRUE(l);
    linhas.push_back(*l);
  }
  for (const auto& l : linhas) EXPECT_EQ(l, linhas.front()) << "every start shows the one page";
  // The ones that found it end; only the one that serves stays.
  auto acabados = [&] {
    int n = 0;
    // A zero wait asks without blocking. Processes already counted are asked again on later passes
    // and in the last loop, so this relies on esperarFim giving the same status each time.
    for (auto& p : inicios) n += p->esperarFim(std::chrono::milliseconds(0)).has_value();
    return n;
  };
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return acabados() == kInicios - 1; }, 60s)) << acabados();
  for (auto& p : inicios) {
    // The one without a status is the one still serving.
    if (auto status = p->esperarFim(std::chrono::milliseconds(0))) {
      EXPECT_EQ(*status, 0);
    }
  }
}

TEST(Programa, SemLoopbackEscreveAFalhaESaiComUm) {
  // A network namespace of its own whose loopback has lost 127.0.0.1: the listener cannot open.
  std::string unshare = qrv::processo::acharPrograma("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare";
  qrv::teste::PastaTemporaria casa;
  // bash takes the argument after the command text as $0, so the installer's path needs no quoting
  // inside it. exec replaces the shell, so the exit status seen is the installer's own.
  qrv::teste::Processo processo(
      {unshare, "-n", "/bin/bash", "-c", "ip link set lo up && ip addr del 127.0.0.1/8 dev lo && exec \"$0\"",
       qrv::teste::caminhoDoInstalador()},
      {{"HOME", casa.caminho().string()}, {"QRV_NAVEGADOR", "nenhum"}});
  auto linha = processo.linha();
  auto status = processo.esperarFim(5s);
  // When making the namespace is not permitted, unshare's own complaint is the first line; that
  // says nothing about the installer, so the test is skipped.
  if (linha && linha->starts_with("unshare:")) GTEST_SKIP() << *linha;
  ASSERT_TRUE(linha);
  EXPECT_TRUE(linha->starts_with("não consegui abrir a tela: ")) << *linha;
  // Something must follow the fixed words: the reason for the failure.
  EXPECT_GT(linha->size(), std::string("não consegui abrir a tela: ").size());
  EXPECT_EQ(status, 1);
}

TEST(Programa, RenovarLgSoComoPrimeiroArgumentoExato) {
  // Spelled otherwise, or given second, the switch starts the normal run.
  for (std::vector<std::string> argumentos : {std::vector<std::string>{"--renovar-lg=1"}, {"x", "--renovar-lg"}}) {
    qrv::teste::PastaTemporaria casa;
    std::vector<std::string> linha = {qrv::teste::caminhoDoInstalador()};
    linha.insert(linha.end(), argumentos.begin(), argumentos.end());
    qrv::teste::Processo processo(linha, {{"HOME", casa.caminho().string()}, {"QRV_NAVEGADOR", "nenhum"}});
    auto inicio = processo.linha();
    ASSERT_TRUE(inicio);
    EXPECT_TRUE(inicio->starts_with("Instalador das Plataformas em TV dos Quorvanos aberto em http://127.0.0.1:"))
        << argumentos[0];
  }
}

}  // namespace
