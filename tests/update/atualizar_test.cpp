// The self-update job in this process: the portal's version decides, the download goes to the
// data folder, the swap runs and the process is told to end 1.5 s later; one update at a time.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/plataforma.h"
#include "tests/portal/ambiente.h"
#include "tests/update/ambiente.h"
#include "update/atualizar.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVersao = "/downloads/instalador_tv/versao.json";
// The number of requests for this path shows whether an attempt got as far as downloading.
constexpr const char* kBaixar = "/downloads/instalador_tv/baixar/linux";
constexpr const char* kJaAtualizando = "o instalador já está se atualizando; espere essa atualização terminar";

// Records the exit the job asks for instead of ending the test.
class SaidaFalsa {
 public:
  // The job may call this from a thread of its own while the test reads, so each access to the
  // record takes the mutex.
  void operator()(int status) {
    std::lock_guard trava(mu_);
    statuses_.push_back(status);
    quando_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
  // A copy is returned, so the caller compares it without holding the lock.
  std::vector<int> statuses() {
    std::lock_guard trava(mu_);
    return statuses_;
  }
  // When the exit came, once it did within the limit.
  std::optional<std::chrono::steady_clock::time_point> esperar(std::chrono::milliseconds limite) {
    std::unique_lock trava(mu_);
    // The condition is checked before sleeping, so an exit that came earlier returns at once and a
    // spurious wake-up does not count as one. Running out of time gives nullopt.
    if (!cv_.wait_for(trava, limite, [&] { return !statuses_.empty(); })) return std::nullopt;
    return quando_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> statuses_;
  // It means something only once statuses_ has an entry, which is why esperar returns it only
  // then.
  std::chrono::steady_clock::time_point quando_;
};

// Each test starts from an installed 1.9 and a portal that offers 2.0 under number 11. The job
// runs in the test's own process, so opcoes() swaps the real exit for the recorder and relatar()
// collects the progress lines to compare.
class Atualizar : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    marca = casa.caminho() / "iniciou";
    instalada = instalarEm(casa.caminho() / "opt", programaQueMarca(marca, "1.9"), "1.9");
    portal.definir(kVersao, {.Corpo = versaoJSON("2.0", 11)});
    portal.definir(kBaixar, {.Tipo = "application/zip", .Corpo = zipDoLinux(programaQueMarca(marca, "2.0"), "2.0")});
  }
  // With an exit already recorded the wait returns at once. When no attempt has succeeded none
  // will come, and the wait takes its full 5 s.
  void TearDown() override {
    // The delayed exit holds the lock until it has run.
    saida->esperar(5s);
    ComDados::TearDown();
  }

  // With false, Executavel stays unset and the job is not pointed at the installed folder, which
  // is how the build tree case is made.
  update::Opcoes opcoes(bool naPastaInstalada = true) {
    update::Opcoes o;
    // The callback holds its own share of the recorder, not a pointer to the fixture, so a late
    // exit still has a live object to write to.
    auto s = saida;
    o.Sair = [s](int status) { (*s)(status); };
    if (naPastaInstalada) {
      fs::path exe = instalada / "bin" / "quorvanos-tv";
      o.Executavel = exe;
    }
    return o;
  }
  update::Relatar relatar() {
    return [this](const std::string& linha) {
      std::lock_guard trava(mu);
      linhas.push_back(linha);
    };
  }
  std::vector<std::string> vistas() {
    std::lock_guard trava(mu);
    return linhas;
  }

  // The programs record their start in marca, so as long as it does not exist no copy has been
  // started.
  fs::path marca, instalada;
  std::shared_ptr<SaidaFalsa> saida = std::make_shared<SaidaFalsa>();
  std::mutex mu;
  std::vector<std::string> linhas;
};

TEST_F(Atualizar, TrocaEPedeASaida1500msDepois) {
  // The wait starts inside the call, after its last line; its return may come a little later, so
  // the bound is taken at that line (under ThreadSanitizer the gap is a few milliseconds).
  std::chrono::steady_clock::time_point terminou;
  // Each progress line overwrites terminou, which leaves the time of the last one, the swap's.
  auto r = update::atualizarInstalador(
      [&, anotar = relatar()](const std::string& linha) {
        anotar(linha);
        terminou = std::chrono::steady_clock::now();
      },
      opcoes());
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(vistas(), (std::vector<std::string>{
                          "Baixando o instalador 2.0...",
                          "Trocando o instalador 1.9 pelo 2.0. Ele fecha e abre de novo sozinho.",
                      }));
  EXPECT_EQ(ler(instalada / "versao.txt"), "2.0\n");
  // The new copy is a separate process, so its mark is polled for and not read just once.
  EXPECT_TRUE(esperarAte([&] { return ler(marca) == "2.0 começou\n"; }));
  EXPECT_FALSE(fs::exists(dados() / "instalador-novo.zip"));

  // Until the process ends, another update is refused.
  auto segunda = update::atualizarInstalador(relatar(), opcoes());
  // Success maps to an empty text, so an attempt wrongly let through shows up as a plain mismatch.
  EXPECT_EQ(segunda ? "" : segunda.error().texto, kJaAtualizando);

  auto quando = saida->esperar(10s);
  ASSERT_TRUE(quando);
  // Only the lower bound is checked, because a busy machine may delay the exit but must not bring
  // it forward.
  EXPECT_GE(*quando - terminou, update::kEsperaAntesDeSair);
  // A single status 0: the refused second attempt has added no exit of its own.
  EXPECT_EQ(saida->statuses(), std::vector<int>{0});
}

TEST_F(Atualizar, FalhasNaoTrocamNemSaem) {
  PortaFechada fechada;
  // The Ocupado callback reads these two flags, and a case switches one on in its preparar.
  bool ocupado = false, ocupadoNaSegundaVez = false;
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    bool naPastaInstalada;
    std::string erro;  // the beginning of the error
    // These lines show how far the attempt got: none means refused before the download, one that
    // the download had begun, two that the swap had begun.
    std::vector<std::string> linhas;
    int downloads;
  } casos[] = {
      {"portal fora do ar", [&] { ::setenv("QRV_PORTAL", fechada.endereco().c_str(), 1); }, true,
       "não consegui falar com o portal (", {}, 0},
      {"publicado 10 é o mesmo", [&] { portal.definir(kVersao, {.Corpo = versaoJSON("1.9", 10)}); }, true,
       "este instalador já é o mais novo (1.9)", {}, 0},
      {"sem numero conta 0", [&] { portal.definir(kVersao, {.Corpo = R"({"versao":"3.0"})"}); }, true,
       "este instalador já é o mais novo (1.9)", {}, 0},
      {"download não é zip",
       [&] {
         portal.definir(kBaixar, {.Tipo = "text/html", .Corpo = "<html>"});
         // What an earlier copy cut off midway left behind goes as well.
         escrever(dados() / "instalador-novo.zip.baixando", "PK pela metade");
       },
       true, "o arquivo baixado de ", {"Baixando o instalador 2.0..."}, 1},
      {"download que falha", [&] { portal.definir(kBaixar, {.Status = 404}); }, true, "",
       {"Baixando o instalador 2.0..."}, 1},
      {"rodando da árvore de build: recusa antes de baixar", [] {}, false,
       "instale o Quorvanos na TV com \"cmake --install\" e abra de lá para ele se atualizar sozinho", {}, 0},
      {"outras tarefas rodando", [&] { ocupado = true; }, true,
       "espere as instalações terminarem; o instalador se atualiza depois", {}, 0},
      {"instalação começou durante o download", [&] { ocupadoNaSegundaVez = true; }, true,
       "espere as instalações terminarem; o instalador se atualiza depois", {"Baixando o instalador 2.0..."}, 1},
      {"zip sem o app", [&] { portal.definir(kBaixar, {.Corpo = zipCom({{.Nome = "x", .Conteudo = "x"}})}); }, true,
       "o .zip novo veio sem o app",
       {"Baixando o instalador 2.0...", "Trocando o instalador 1.9 pelo 2.0. Ele fecha e abre de novo sozinho."},
       1},
  };
  for (const auto& c : casos) {
    // The cases change the portal, the environment and the flags that all rounds share, so the
    // good state is put back before preparar spoils one part of it.
    portal.definir(kVersao, {.Corpo = versaoJSON("2.0", 11)});
    portal.definir(kBaixar, {.Tipo = "application/zip", .Corpo = zipDoLinux(programaQueMarca(marca, "2.0"), "2.0")});
    ::setenv("QRV_PORTAL", portal.endereco().c_str(), 1);
    // The portal counts over the whole test, so a case is judged by the difference.
    int antes = portal.pedidos(kBaixar);
    {
      std::lock_guard trava(mu);
      linhas.clear();
    }
    ocupado = ocupadoNaSegundaVez = false;
    c.preparar();
    auto o = opcoes(c.naPastaInstalada);
    int perguntas = 0;
    // The counter moves only in the case that sets ocupadoNaSegundaVez: the first question gives 1
    // and answers free, the second gives 2 and answers busy. The job must therefore ask again
    // after the download and not rely on its first look.
    o.Ocupado = [&] { return ocupado || (ocupadoNaSegundaVez && ++perguntas == 2); };
    auto r = update::atualizarInstalador(relatar(), o);
    ASSERT_FALSE(r) << c.nome;
    // Only the beginning is compared. An empty erro compares two empty strings, so the 404 case
    // accepts any error text.
    EXPECT_EQ(r.error().texto.substr(0, c.erro.size()), c.erro) << c.nome << ": " << r.error().texto;
    EXPECT_EQ(vistas(), c.linhas) << c.nome;
    EXPECT_EQ(portal.pedidos(kBaixar) - antes, c.downloads) << c.nome;
    EXPECT_EQ(ler(instalada / "versao.txt"), "1.9\n") << c.nome;
    EXPECT_FALSE(fs::exists(dados() / "instalador-novo.zip")) << c.nome;
    EXPECT_FALSE(fs::exists(dados() / "instalador-novo.zip.baixando")) << c.nome;
    EXPECT_FALSE(fs::exists(casa.caminho() / "opt" / "quorvanos-tv.novo")) << c.nome;
  }
  // Over all the failures no exit was asked for and no copy was started.
  EXPECT_TRUE(saida->statuses().empty());
  EXPECT_FALSE(fs::exists(marca));
  // Nothing holds the lock after failures: a good attempt goes through.
  portal.definir(kBaixar, {.Tipo = "application/zip", .Corpo = zipDoLinux(programaQueMarca(marca, "2.0"), "2.0")});
  // The version answer and QRV_PORTAL are still good here, because the last case changed only the
  // download.
  ASSERT_TRUE(update::atualizarInstalador(relatar(), opcoes()));
}

TEST_F(Atualizar, SegundaDuranteODownloadERecusada) {
  // Small pieces with pauses stretch the download, so that the second attempt falls inside it.
  portal.definir(kBaixar, {.Tipo = "application/zip",
                           .Corpo = zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"),
                           .Pedaco = 64,
                           .Pausa = 20ms});
  // The thread writes this and the test reads it only after join, so it needs no lock.
  Resultado<> primeira;
  std::thread t([&] { primeira = update::atualizarInstalador(relatar(), opcoes()); });
  // Once the request has been counted, the first attempt is past its checks and at its download.
  ASSERT_TRUE(esperarAte([&] { return portal.pedidos(kBaixar) == 1; }));
  auto segunda = update::atualizarInstalador([](const std::string&) {}, opcoes());
  EXPECT_EQ(segunda ? "" : segunda.error().texto, kJaAtualizando);
  t.join();
  EXPECT_TRUE(primeira) << primeira.error().texto;
  // The refused attempt made no download request of its own.
  EXPECT_EQ(portal.pedidos(kBaixar), 1);
}

}  // namespace
