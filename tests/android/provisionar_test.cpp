// Finding or fetching adb: the data folder's copy, the search path's, or Google's package served
// by the fake portal; the unpacking rules on hostile archives; running the tool.
#include "android/provisionar.h"

#include "android/comandos.h"
#include "android/rodar.h"

#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "android/leitura.h"
#include "android/repositorio.h"
#include "base/fios.h"
#include "tests/android/ambiente.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The tests compare this text exactly and by count: it must be reported once when a download
// starts and not at all when adb was found.
constexpr const char* kBaixando = "Baixando a ferramenta ADB do Google (só na primeira vez, uns 15 MB)...";
// The path under which the fake portal serves the package, also used to count how many times it
// was asked for.
const std::string& kCaminhoDoZip = kCaminhoDoPlatformTools;

std::string platformTools() { return platformToolsFalso(); }

// Returns the permission bits together with set-user-id, set-group-id and sticky, so 04755 is told
// apart from 0755. The structure starts zeroed, so a path that does not exist gives 0 and fails
// the comparison instead of comparing garbage.
unsigned modo(const fs::path& caminho) {
  struct stat info {};
  ::stat(caminho.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace

// Prepares a machine with no adb at all: the base's fake is taken out of its place and the search
// path leads to a folder with no tool. Each test then puts back just the copies it needs. PATH
// belongs to the whole process, so it is saved and restored around each test.
class Provisionar : public ComAdbFalso {
 protected:
  void SetUp() override {
    // The base goes first because it sets up the home folder and the path that the next lines use.
    ComAdbFalso::SetUp();
    fs::remove(caminhoAdb);
    // getenv returns null for an unset variable, and building a string from null is undefined,
    // hence the check. It must be read before the line that replaces PATH.
    caminho = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (casa.caminho() / "vazio").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", caminho.c_str(), 1);
    ComAdbFalso::TearDown();
  }
  // A folder on the search path holding an "adb" that is the fake.
  fs::path adbNoPath() {
    fs::path pasta = casa.caminho() / "bin";
    fs::create_directories(pasta);
    // create_symlink throws if the name exists, so a test that calls this more than once must
    // first remove the bin folder, as Escolhas does. PATH is then replaced, not extended, so this
    // is the one adb the search can find.
    fs::create_symlink(QRV_FAKE_ADB_BIN_TESTE, pasta / "adb");
    ::setenv("PATH", pasta.c_str(), 1);
    // The link's own path, not its target: garantirAdb is expected to answer with the path as
    // found.
    return pasta / "adb";
  }
  std::string caminho;
};

// Covers the order of choice: the data folder's copy first, then the search path's if its version
// is 30 or later, and a download last. Each row checks the answer, the runs of the tool, the
// requests to the portal and the lines reported.
TEST_F(Provisionar, Escolhas) {
  struct Caso {
    const char* nome;
    bool naPastaDeDados, noPath;
    std::string versao;        // what the search path's adb reports
    bool usaOPath;             // the answer is the search path's adb, else the data folder's
    bool baixa;
    // An empty list in the first row means that the data folder's copy is taken without being run,
    // not even for its version.
    std::vector<std::string> comandos;  // runs of the fake adb during provisioning
  } casos[] = {
      {"a cópia da pasta de dados vence a do PATH", true, true, "35.0.2-12147458", false, false, {}},
      {"adb recente no PATH: nada é baixado", false, true, "35.0.2-12147458", true, false, {"version"}},
      {"adb 30 no PATH serve", false, true, "30.0.0-6877874", true, false, {"version"}},
      {"adb do Debian (29) no PATH não pareia: baixa o da Google", false, true, "29.0.6-debian", false, true,
       {"version"}},
      {"sem adb nenhum: baixa", false, false, "", false, true, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // A new data folder for each row; otherwise the tool downloaded by one row would be found by
    // the next, which would then download nothing.
    PastaTemporaria outra;
    ::setenv("XDG_DATA_HOME", (outra.caminho() / "xdg").c_str(), 1);
    ::setenv("PATH", (outra.caminho() / "vazio").c_str(), 1);
    fs::remove_all(casa.caminho() / "bin");
    cenario(caso.versao.empty() ? "" : "versao = " + caso.versao + "\n");
    // Clears the record of runs, so the comparison below sees only this row's commands.
    fs::remove(caminhoCenario.string() + ".registro");
    portal.definir(kCaminhoDoZip, {.Tipo = "application/zip", .Corpo = platformTools()});
    // The portal's request count and the reported lines carry on from row to row, so both are
    // noted here and only the differences are checked.
    int pedidosAntes = portal.pedidos(kCaminhoDoZip);
    size_t linhasAntes = linhas().size();
    fs::path doPath;
    if (caso.noPath) doPath = adbNoPath();
    if (caso.naPastaDeDados) {
      // caminhoDoAdb is asked again after XDG_DATA_HOME changed, so the link lands in this row's
      // folder.
      fs::create_directories(android::caminhoDoAdb().parent_path());
      fs::create_symlink(QRV_FAKE_ADB_BIN_TESTE, android::caminhoDoAdb());
    }

    auto adb = android::garantirAdb(relatar());

    ASSERT_TRUE(adb) << adb.error().texto;
    // ASSERT above guards this dereference, since a failed result holds no path.
    EXPECT_EQ(*adb, caso.usaOPath ? doPath.string() : android::caminhoDoAdb().string());
    EXPECT_EQ(registro(), caso.comandos);
    EXPECT_EQ(portal.pedidos(kCaminhoDoZip) - pedidosAntes, caso.baixa ? 1 : 0);
    auto todas = linhas();
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(linhasAntes), todas.end()),
              caso.baixa ? std::vector<std::string>{kBaixando} : std::vector<std::string>{});
    fs::path pasta = android::caminhoDoAdb().parent_path().parent_path();
    // Checked in every row: whether or not there was a download, the archive must not remain
    // beside the tool.
    EXPECT_FALSE(fs::exists(pasta / "platform-tools.zip"));
    if (caso.baixa) {
      EXPECT_EQ(modo(android::caminhoDoAdb()), 0755u);
      // The tool's libraries must come out along with it, not just the program.
      EXPECT_TRUE(fs::exists(pasta / "platform-tools" / "lib64" / "libc++.so"));
      EXPECT_NE(android::rodarAdb(*adb, android::cmdVersao()).value_or("").find("Android Debug Bridge"),
                std::string::npos)
          << "the unpacked tool runs";
      size_t linhasDepois = linhas().size();
      // The second call must find the copy that the first one installed, with no new message and
      // no new request.
      auto deNovo = android::garantirAdb(relatar());
      EXPECT_EQ(deNovo.value_or(""), android::caminhoDoAdb().string());
      EXPECT_EQ(linhas().size(), linhasDepois) << "a second install says nothing about adb";
      EXPECT_EQ(portal.pedidos(kCaminhoDoZip) - pedidosAntes, 1) << "and downloads nothing";
    }
  }
}

// Each row damages the download at a different stage: the HTTP status, the first bytes, the
// archive's structure and the data of a file. After each failure there must be an error text and
// nothing left in the data folder.
TEST_F(Provisionar, FalhasNaoDeixamNadaPelaMetade) {
  // A valid package cut inside the tool's data (bytes that do not compress, so the cut lands there).
  std::string ruido(300000, '\0');
  // A fixed seed gives the same bytes on every run, so the cut falls in the same place. The top
  // byte is taken because the low bits of this kind of generator repeat after short cycles.
  // Unsigned overflow wraps by definition.
  unsigned estado = 12345;
  for (auto& c : ruido) c = static_cast<char>((estado = estado * 1103515245u + 12345u) >> 24);
  // A small whole entry comes before the tool, so the cut archive has a good start and the failure
  // comes after unpacking could already have written something.
  std::string inteiro = zipCom({{.Nome = "platform-tools/leiame.txt", .Conteudo = "oi", .Modo = 0644},
                                {.Nome = "platform-tools/adb", .Conteudo = ruido, .Modo = 0755}});
  // Confirms that the noise did not compress much: had the archive shrunk below 150000 bytes, the
  // cut would remove nothing and the row would test a whole package.
  ASSERT_GT(inteiro.size(), 200000u);
  std::string cortado = inteiro.substr(0, 150000);
  std::string endereco = portal.endereco() + kCaminhoDoZip;
  struct Caso {
    const char* nome;
    int status;
    // Held as std::string because a body may contain zero bytes; the 30-byte row gives its length
    // explicitly, or the text would end at the first zero.
    std::string corpo;
    std::string erro;  // empty: any error
  } casos[] = {
      {"o portal da Google responde 404", 404, "", endereco + " respondeu 404"},
      {"o arquivo não começa com PK", 200, "<html>manutenção</html>", "o arquivo baixado de " + endereco + " não é o esperado"},
      {"zip danificado", 200, "PK\x03\x04 isto não é um zip", ""},
      // libarchive gives no error text for this one.
      {"zip de 30 bytes danificado", 200,
       std::string("PK\x03\x04\x72\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\0\0", 30), ""},
      {"zip cortado no meio do adb", 200, cortado, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    portal.definir(kCaminhoDoZip, {.Status = caso.status, .Tipo = "application/zip", .Corpo = caso.corpo});
    auto adb = android::garantirAdb(relatar());
    ASSERT_FALSE(adb);
    if (!caso.erro.empty()) {
      EXPECT_EQ(adb.error().texto, caso.erro);
    }
    // Holds for every row, so even a failure for which the library supplies no text must reach the
    // user with some words.
    EXPECT_FALSE(adb.error().texto.empty());
    auto restantes = arquivosNosDados();
    // The lock file is expected to stay after a failure, so it is taken out of the list before the
    // comparison with empty.
    std::erase(restantes, "platform-tools.trava");
    EXPECT_EQ(restantes, std::vector<std::string>{}) << "no archive, no half-unpacked tool, no temporary folder";
  }
}

// Of eleven entries, four become files. An entry is skipped, without failing the whole unpacking,
// when it is a folder, a symbolic link, an absolute path, outside the platform-tools folder, or
// has two dots together in its name, even inside a harmless one like "a..b".
TEST_F(Provisionar, ArquivoHostilSoEscreveArquivosDentroDePlatformTools) {
  fs::path pasta = dados();
  fs::create_directories(pasta);
  fs::path absoluto = casa.caminho() / "absoluto.txt";
  std::string zip = zipCom({
      {.Nome = "platform-tools/vazia/", .Tipo = 0040000, .Modo = 0755},
      {.Nome = "platform-tools/adb", .Conteudo = "#!adb", .Modo = 0755},
      {.Nome = "platform-tools/../fora.txt", .Conteudo = "x"},
      {.Nome = "platform-tools/a..b", .Conteudo = "x"},
      {.Nome = absoluto.string(), .Conteudo = "x"},
      {.Nome = "outra/arquivo.txt", .Conteudo = "x"},
      {.Nome = "platform-tools-falso/adb", .Conteudo = "x"},
      {.Nome = "platform-tools/elo", .Tipo = 0120000, .Modo = 0777, .Alvo = "/etc/passwd"},
      {.Nome = "platform-tools/suid", .Conteudo = "x", .Modo = 04755},
      {.Nome = "platform-tools/so-leitura", .Conteudo = "x", .Modo = 0444},
      {.Nome = "platform-tools/lib/x/y.so", .Conteudo = "ELF", .Modo = 0644},
  });
  fs::path arquivo = casa.caminho() / "hostil.zip";
  // The temporary stream closes at the end of this statement, so the archive is complete on disk
  // before it is unpacked.
  std::ofstream(arquivo, std::ios::binary) << zip;

  auto feito = android::desempacotarPlatformTools(arquivo, pasta);

  ASSERT_TRUE(feito) << feito.error().texto;
  // The list is exact: one file more fails it just as one missing does. The separate checks below
  // cover places outside the data folder and the empty folder, which a list of files does not
  // show.
  EXPECT_EQ(arquivosNosDados(), (std::vector<std::string>{"platform-tools/adb", "platform-tools/lib/x/y.so",
                                                          "platform-tools/so-leitura", "platform-tools/suid"}));
  EXPECT_FALSE(fs::exists(pasta / "platform-tools" / "vazia")) << "folders come only as parents of files";
  EXPECT_FALSE(fs::exists(pasta / "fora.txt"));
  EXPECT_FALSE(fs::exists(absoluto));
  EXPECT_EQ(modo(pasta / "platform-tools" / "adb"), 0755u);
  // 04755 loses its 04000 bit and becomes 0755.
  EXPECT_EQ(modo(pasta / "platform-tools" / "suid"), 0755u) << "no set-user-id bit from an archive";
  // 0444 combined with 0600 gives 0644, so the owner can later replace the file.
  EXPECT_EQ(modo(pasta / "platform-tools" / "so-leitura"), 0644u) << "read and write for the owner added";
  // The archive has no entry for this folder, so its mode comes from the unpacking itself.
  EXPECT_EQ(modo(pasta / "platform-tools" / "lib"), 0755u);
}

// Two threads ask for the tool at once. The one that arrives second must wait and then use the
// first's copy, so both get the same path with one request and one message.
TEST_F(Provisionar, DuasTarefasAoMesmoTempoBaixamUmaVez) {
  // Sent in pieces with a pause between them, so the download lasts long enough for the two calls
  // to overlap.
  portal.definir(kCaminhoDoZip, {.Tipo = "application/zip", .Corpo = platformTools(), .Pedaco = 65536,
                                 .Pausa = 20ms});
  // Declared outside the block and read only after it closes, when both threads are done writing
  // them.
  Resultado<std::string> a, b;
  {
    qrv::FioUnido um([&] { a = android::garantirAdb(relatar()); });
    qrv::FioUnido dois([&] { b = android::garantirAdb(relatar()); });
  }
  ASSERT_TRUE(a) << a.error().texto;
  ASSERT_TRUE(b) << b.error().texto;
  EXPECT_EQ(*a, android::caminhoDoAdb().string());
  EXPECT_EQ(*b, android::caminhoDoAdb().string());
  EXPECT_EQ(portal.pedidos(kCaminhoDoZip), 1);
  EXPECT_EQ(linhas(), std::vector<std::string>{kBaixando});
}

// The same rule between processes, where a lock in memory would not be enough, since each process
// has its own.
TEST_F(Provisionar, DoisProcessosAoMesmoTempoBaixamUmaVez) {
  // Slow enough that the second process starts while the first is still downloading.
  portal.definir(kCaminhoDoZip, {.Tipo = "application/zip", .Corpo = platformTools(), .Pedaco = 16384,
                                 .Pausa = 20ms});
  std::vector<std::string> saidas;
  {
    Processo um({QRV_GARANTIR_ADB}, {});
    Processo dois({QRV_GARANTIR_ADB}, {});
    // Each output is read to its end before the exit code is asked for. The first process is
    // drained fully, then the second, so the lines are not in the order in which they were
    // printed.
    for (Processo* p : {&um, &dois}) {
      while (auto linha = p->linha(20s)) saidas.push_back(*linha);
      EXPECT_EQ(p->esperarFim(10s), 0);
    }
  }
  // Which process downloads is left to chance, so the lines are sorted. The capital B of the
  // download message sorts before the small a of "adb:", which fixes the expected order below.
  std::sort(saidas.begin(), saidas.end());
  const std::string adb = "adb: " + android::caminhoDoAdb().string();
  EXPECT_EQ(saidas, (std::vector<std::string>{kBaixando, adb, adb}));
  EXPECT_EQ(portal.pedidos(kCaminhoDoZip), 1);
}

// Runs against the real Debian tool where it is installed and is skipped elsewhere. Its version
// must read as 29, and then garantirAdb must pass it over and download.
TEST_F(Provisionar, AdbDoDebianNaoServe) {
  const std::string debian = "/usr/bin/adb";
  if (!fs::exists(debian)) GTEST_SKIP() << "Debian's adb package is not installed";
  // Checked first, so that a machine with another version fails here, on the premise, and not on
  // the choice below.
  EXPECT_EQ(android::versaoDoAdb(android::rodarAdb(debian, android::cmdVersao()).value_or("")), 29);
  ::setenv("PATH", "/usr/bin", 1);
  portal.definir(kCaminhoDoZip, {.Tipo = "application/zip", .Corpo = platformTools()});
  auto adb = android::garantirAdb(relatar());
  ASSERT_TRUE(adb) << adb.error().texto;
  EXPECT_EQ(*adb, android::caminhoDoAdb().string());
  EXPECT_EQ(portal.pedidos(kCaminhoDoZip), 1);
}

// adb reads the server's host from the environment even with -P; one elsewhere must not take
// our runs. Debian's real client, inside the test's own network namespace.
TEST_F(Provisionar, ServidorDoAdbNestaMaquinaMesmoComOutroNoAmbiente) {
  const std::string debian = "/usr/bin/adb";
  if (!fs::exists(debian)) GTEST_SKIP() << "Debian's adb package is not installed";
  ::setenv("ANDROID_ADB_SERVER_ADDRESS", "127.0.0.5", 1);
  auto iniciado = android::rodarAdb(debian, android::cmdIniciar());
  // The server is stopped and the variable removed before anything is asserted: a failed ASSERT
  // leaves the test at once, and would otherwise leave a server running and the changed
  // environment in place for later tests.
  auto parado = android::rodarAdb(debian, {.Args = {"-P", std::to_string(android::kPortaDoServidor), "kill-server"},
                                           .Passo = "parar o servidor",
                                           .Prazo = android::Limite::Servidor});
  ::unsetenv("ANDROID_ADB_SERVER_ADDRESS");
  ASSERT_TRUE(iniciado) << iniciado.error().texto;
  EXPECT_TRUE(android::servidorIniciou(*iniciado)) << *iniciado;
  EXPECT_TRUE(parado) << parado.error().texto;
}

// The shell takes adb's place to produce each kind of ending. A non-zero exit still counts as an
// answer: what was printed, or a description of the code if nothing was. Just two cases are errors
// here, a missing program and a run past its limit, and the latter drops whatever was printed
// before.
TEST_F(Provisionar, RodarAdbDevolveUmTexto) {
  struct Caso {
    const char* nome;
    std::string programa;
    std::vector<std::string> argumentos;
    std::chrono::milliseconds limite;
    std::string resposta;  // the answer, or "erro: " and the error
  } casos[] = {
      {"saída aparada", "/bin/sh", {"-c", "printf '  oi\\n\\n'"}, 5s, "oi"},
      {"erro e saída juntos, na ordem", "/bin/sh", {"-c", "echo um; echo dois >&2; echo tres"}, 5s, "um\ndois\ntres"},
      {"falha sem palavra: a descrição da falha", "/bin/sh", {"-c", "exit 3"}, 5s, "o adb terminou com o código 3"},
      {"falha com palavra: o que disse", "/bin/sh", {"-c", "echo não deu; exit 1"}, 5s, "não deu"},
      {"programa ausente", (casa.caminho() / "nada" / "adb").string(), {"version"}, 5s,
       "erro: não encontrei o programa " + (casa.caminho() / "nada" / "adb").string()},
      {"morto no limite sem dizer nada", "/bin/sh", {"-c", "/bin/sleep 5"}, 200ms,
       "erro: o adb ficou 200 milissegundos sem responder ao perguntar o estado da TV"},
      {"morto no limite depois de dizer algo", "/bin/sh", {"-c", "echo parcial; /bin/sleep 5"}, 1s,
       "erro: o adb ficou 1 segundo sem responder ao perguntar o estado da TV"},
  };
  for (const auto& caso : casos) {
    android::Tempos tempos;
    // Only this limit is changed, because the command below names Servidor as its own.
    tempos.Servidor = caso.limite;
    // The step's text ends up in the time-limit error, which is how the user learns what adb was
    // doing.
    const android::Comando comando{.Args = caso.argumentos, .Passo = "perguntar o estado da TV",
                                   .Prazo = android::Limite::Servidor};
    auto inicio = std::chrono::steady_clock::now();
    auto resposta = android::rodarAdb(caso.programa, comando, tempos);
    // Folds answer and error into one string, so a single column can hold either; the prefix keeps
    // an error from passing for an answer with the same words.
    EXPECT_EQ(resposta ? *resposta : "erro: " + resposta.error().texto, caso.resposta) << caso.nome;
    // Shows that the process is stopped at its limit and not waited for: the commands sleep 5
    // seconds, while the rows allow 2.2 and 3 seconds in total.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, caso.limite + 2s) << caso.nome;
  }
}

// Ties each command to its class of time limit, so a new or changed command cannot quietly take
// the wrong one. Quick questions to the server, work done on the set, installing and connecting
// each have their own.
TEST(Limites, CadaComandoTemOSeu) {
  using android::Limite;
  struct Caso {
    const char* nome;
    android::Comando comando;
    Limite prazo;
  } casos[] = {
      {"start-server", android::cmdIniciar(), Limite::Servidor},
      {"get-state", android::cmdEstado("s"), Limite::Servidor},
      {"mdns", android::cmdServicosMdns(), Limite::Servidor},
      {"pair", android::cmdParear("a", "1"), Limite::Servidor},
      {"reconexão", android::cmdReconectar("s"), Limite::Servidor},
      {"disconnect", android::cmdDesconectar("s"), Limite::Servidor},
      {"tentativa de conexão", android::cmdConectar("s"), Limite::Conexao},
      {"pm path e dumpsys", android::cmdPacoteNaTV("s", "p"), Limite::NaTV},
      {"dumpsys", android::cmdDadosDoPacote("s", "p"), Limite::NaTV},
      {"appops", android::cmdPermitir("s", "p", android::kSobreposicao), Limite::NaTV},
      {"dpm", android::cmdDono("s", "p"), Limite::NaTV},
      {"monkey", android::cmdAbrir("s", "p", android::kCategoriaLeanback), Limite::NaTV},
      {"install", android::cmdInstalar("s", "a.apk"), Limite::Instalacao},
      {"version", android::cmdVersao(), Limite::Versao},
  };
  for (const auto& caso : casos) {
    EXPECT_TRUE(caso.comando.Prazo == caso.prazo) << caso.nome;
    // ASSERT, because the next line reads the first two arguments. At least a third is required:
    // the command itself after the port.
    ASSERT_GE(caso.comando.Args.size(), 3u) << caso.nome;
    // Every command must name the same port for the server; one without it would talk to adb's
    // default server instead.
    EXPECT_EQ(caso.comando.Args[0] + " " + caso.comando.Args[1], "-P 15037") << caso.nome;
    EXPECT_FALSE(caso.comando.Passo.empty()) << caso.nome;
  }
  // A default-built Tempos holds the limits used when the caller gives none, so these values are
  // part of the behaviour.
  const android::Tempos produto;
  EXPECT_EQ(produto.Servidor, 30s);
  EXPECT_EQ(produto.NaTV, 60s);
  EXPECT_EQ(produto.Instalacao, 10min);
  EXPECT_EQ(produto.Conexao, 6s);
}

// The variable replaces the host, and its final slash is dropped so that joining it to the path
// does not double it. It is read at each call: once unset, the very next call gives Google's
// address.
TEST(Repositorio, EnderecoDoPacote) {
  ::setenv("QRV_REPOSITORIO_ANDROID", "http://127.0.0.55:8080/", 1);
  EXPECT_EQ(android::enderecoDoPlatformTools(), "http://127.0.0.55:8080" + kCaminhoDoPlatformTools);
  ::unsetenv("QRV_REPOSITORIO_ANDROID");
  EXPECT_EQ(android::enderecoDoPlatformTools(), "https://dl.google.com" + kCaminhoDoPlatformTools);
}
