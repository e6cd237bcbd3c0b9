#include "base/plataforma.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "apoio.h"
#include "base/processo.h"

namespace plataforma = qrv::plataforma;

namespace {

// Sets environment variables for one test and restores them after.
struct Ambiente {
  std::vector<std::pair<std::string, std::optional<std::string>>> antes;
  void definir(const std::string& nome, const char* valor) {
    const char* atual = std::getenv(nome.c_str());
    antes.emplace_back(nome, atual ? std::optional<std::string>(atual) : std::nullopt);
    if (valor) ::setenv(nome.c_str(), valor, 1);
    else ::unsetenv(nome.c_str());
  }
  ~Ambiente() {
    for (auto it = antes.rbegin(); it != antes.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
};

TEST(Plataforma, PastaDeDados) {
  struct Caso {
    const char* nome;
    const char* home;
    const char* xdg;
    const char* esperado;
  } casos[] = {
      {"xdg", "/casa/ana", "/dados", "/dados/QuorvanosTV"},
      {"sem xdg", "/casa/ana", nullptr, "/casa/ana/.local/share/QuorvanosTV"},
      {"xdg vazio", "/casa/ana", "", "/casa/ana/.local/share/QuorvanosTV"},
      {"xdg relativo", "/casa/ana", "dados", "/casa/ana/.local/share/QuorvanosTV"},
  };
  for (const auto& caso : casos) {
    Ambiente ambiente;
    ambiente.definir("HOME", caso.home);
    ambiente.definir("XDG_DATA_HOME", caso.xdg);
    EXPECT_EQ(plataforma::pastaDeDados(), caso.esperado) << caso.nome;
  }
}

TEST(Plataforma, GarantirPastaDeDadosCriaComPais) {
  qrv::teste::PastaTemporaria casa;
  Ambiente ambiente;
  ambiente.definir("HOME", casa.caminho().c_str());
  ambiente.definir("XDG_DATA_HOME", (casa.caminho() / "a" / "b").c_str());
  auto pasta = plataforma::garantirPastaDeDados();
  ASSERT_TRUE(pasta) << pasta.error().texto;
  EXPECT_EQ(*pasta, casa.caminho() / "a" / "b" / "QuorvanosTV");
  struct stat info;
  ASSERT_EQ(::stat(pasta->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(plataforma::garantirPastaDeDados()) << "a second call finds it there";
}

TEST(Plataforma, PastaDeDadosImpossivelDizACausaEmPortugues) {
  // A plain file where a parent folder should be: the user reads what to do, not "Not a directory".
  qrv::teste::PastaTemporaria casa;
  std::ofstream(casa.caminho() / "arquivo") << "x";
  Ambiente ambiente;
  ambiente.definir("HOME", casa.caminho().c_str());
  ambiente.definir("XDG_DATA_HOME", (casa.caminho() / "arquivo" / "dados").c_str());
  auto pasta = plataforma::garantirPastaDeDados();
  ASSERT_FALSE(pasta);
  EXPECT_EQ(pasta.error().texto,
            "um arquivo comum está no lugar de uma pasta do instalador: apague ou renomeie esse arquivo e tente de "
            "novo");
}

TEST(Plataforma, PrepararProcessoIgnoraSigpipeESobeOLimiteDeArquivos) {
  rlimit limite{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limite), 0);
  rlimit baixo = limite;
  baixo.rlim_cur = std::min<rlim_t>(256, limite.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &baixo), 0);

  plataforma::prepararProcesso();

  rlimit depois{};
  ::getrlimit(RLIMIT_NOFILE, &depois);
  EXPECT_EQ(depois.rlim_cur, limite.rlim_max);
  struct sigaction acao{};
  ::sigaction(SIGPIPE, nullptr, &acao);
  EXPECT_EQ(acao.sa_handler, SIG_IGN);
}

TEST(Plataforma, AbrirNavegadorEscolheOPrimeiroConhecidoNoCaminho) {
  struct Caso {
    const char* nome;
    std::vector<std::string> programas;  // stand-ins put on the search path
    const char* escolha;                 // QRV_NAVEGADOR
    std::string esperado;                // how the stand-in was called
  } casos[] = {
      {"chrome antes de chromium", {"chromium", "google-chrome", "xdg-open"}, nullptr,
       "google-chrome --app=http://127.0.0.1:1/x/ --new-window\n"},
      {"brave sozinho", {"brave-browser", "xdg-open"}, nullptr, "brave-browser --app=http://127.0.0.1:1/x/ --new-window\n"},
      {"nenhum navegador conhecido", {"xdg-open"}, nullptr, "xdg-open http://127.0.0.1:1/x/\n"},
      {"escolhido pelo ambiente", {"meu-navegador", "chromium"}, "meu-navegador",
       "meu-navegador --app=http://127.0.0.1:1/x/ --new-window\n"},
      {"nenhum por escolha", {"chromium", "xdg-open"}, "nenhum", ""},
  };
  for (const auto& caso : casos) {
    qrv::teste::PastaTemporaria pasta;
    for (const auto& programa : caso.programas) {
      std::filesystem::create_symlink(QRV_AJUDANTE, pasta.caminho() / programa);
    }
    auto registro = pasta.caminho() / "registro";
    Ambiente ambiente;
    ambiente.definir("PATH", pasta.caminho().c_str());
    ambiente.definir("AJUDANTE_REGISTRO", registro.c_str());
    ambiente.definir("QRV_NAVEGADOR", caso.escolha);
    plataforma::abrirNavegador("http://127.0.0.1:1/x/");
    auto lido = [&] {
      std::ifstream arquivo(registro);
      return std::string(std::istreambuf_iterator<char>(arquivo), {});
    };
    if (caso.esperado.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
      qrv::teste::esperarAte([&] { return !lido().empty(); });
    }
    EXPECT_EQ(lido(), caso.esperado) << caso.nome;
  }
}

std::chrono::nanoseconds lerRelogio(clockid_t relogio) {
  timespec t{};
  ::clock_gettime(relogio, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Run again inside a time namespace whose boot clock is a day ahead of its monotonic clock, as
// after a day asleep: the idle clock must read the clock that stopped, not the one that went on.
TEST(Plataforma, RelogioAcordadoNaoContaOTempoDormindo) {
  using namespace std::chrono_literals;
  if (std::getenv("QRV_TESTE_DEPOIS_DE_DORMIR")) {
    auto antes = lerRelogio(CLOCK_MONOTONIC);
    auto lido = plataforma::RelogioAcordado::now().time_since_epoch();
    auto depois = lerRelogio(CLOCK_MONOTONIC);
    ASSERT_GT(lerRelogio(CLOCK_BOOTTIME) - depois, 23h) << "the namespace did not move the boot clock";
    EXPECT_GE(lido, antes);
    EXPECT_LE(lido, depois);
    return;
  }
  auto eu = plataforma::executavel();
  ASSERT_TRUE(eu) << eu.error().texto;
  auto r = qrv::processo::rodar({"unshare", "--time", "--boottime", "86400", eu->string(),
                                 "--gtest_filter=Plataforma.RelogioAcordadoNaoContaOTempoDormindo"},
                                60s, {"QRV_TESTE_DEPOIS_DE_DORMIR=1"});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Status, 0) << r->Texto;
  EXPECT_NE(r->Texto.find("[  PASSED  ] 1 test"), std::string::npos) << r->Texto;
}

TEST(Plataforma, ExecutavelEOProprioTeste) {
  auto eu = plataforma::executavel();
  ASSERT_TRUE(eu) << eu.error().texto;
  EXPECT_EQ(eu->filename(), "test_base");
  EXPECT_TRUE(eu->is_absolute());
}

}  // namespace
