#include "base/plataforma.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include "apoio.h"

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

TEST(Plataforma, ExecutavelEOProprioTeste) {
  auto eu = plataforma::executavel();
  ASSERT_TRUE(eu) << eu.error().texto;
  EXPECT_EQ(eu->filename(), "test_base");
  EXPECT_TRUE(eu->is_absolute());
}

}  // namespace
