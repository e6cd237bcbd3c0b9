// One download serves every caller that needs the same package version at the same time, and a
// file someone holds is never written again.
#include "portal/baixar_compartilhado.h"
#include "portal/pasta_do_processo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>

#include "base/fios.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

namespace fs = std::filesystem;
using portal::baixarCompartilhado;
using portal::PacoteEmUso;
using namespace std::chrono_literals;

// A package whose body takes about 1.5 s to arrive, long enough for others to ask meanwhile.
RespostaFalsa lento(std::string corpo) {
  return {.Tipo = "application/octet-stream", .Corpo = std::move(corpo), .Pedaco = 4096,
          .Pausa = 100ms};
}

std::string corpo(char marca) { return "PK" + std::string(60 * 1024, marca); }

ino_t inode(const fs::path& caminho) {
  struct stat dados {};
  return ::stat(caminho.c_str(), &dados) == 0 ? dados.st_ino : 0;
}

class BaixarCompartilhado : public ComPortalFalso {
 protected:
  Resultado<PacoteEmUso> pedir(const std::string& versao) {
    return baixarCompartilhado(falso.endereco() + "/apk/tv.apk", versao, pasta.caminho(), "tv.apk", "PK");
  }
  // The packages in this process's download folder (its lock file excluded).
  std::vector<std::string> arquivos() const {
    std::vector<std::string> nomes;
    for (const auto& entrada : fs::recursive_directory_iterator(pasta.caminho())) {
      if (entrada.is_regular_file() && entrada.path().filename() != ".trava") nomes.push_back(entrada.path().filename());
    }
    return nomes;
  }
};

TEST_F(BaixarCompartilhado, QuemPedeDuranteODownloadEsperaEUsaOMesmoArquivo) {
  falso.definir("/apk/tv.apk", lento(corpo('a')));
  std::optional<Resultado<PacoteEmUso>> primeiro, segundo, terceiro;
  {
    FioUnido a([&] { primeiro = pedir("12 1.4.2"); });
    ASSERT_TRUE(esperarAte([&] { return falso.pedidos("/apk/tv.apk") == 1; }));
    FioUnido b([&] { segundo = pedir("12 1.4.2"); });
    FioUnido c([&] { terceiro = pedir("12 1.4.2"); });
  }
  for (auto* r : {&primeiro, &segundo, &terceiro}) ASSERT_TRUE(**r) << (*r)->error().texto;
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 1) << "the later callers waited for the running download";
  const fs::path caminho = **primeiro.value();
  EXPECT_EQ(**segundo.value(), caminho);
  EXPECT_EQ(**terceiro.value(), caminho);
  EXPECT_EQ(caminho.parent_path(), *portal::pastaDoProcesso(pasta.caminho())) << "in this process's own folder";
  EXPECT_EQ(lerArquivo(caminho), corpo('a'));

  primeiro.reset();
  segundo.reset();
  EXPECT_EQ(lerArquivo(caminho), corpo('a')) << "kept while one caller still holds it";
  terceiro.reset();
  EXPECT_FALSE(fs::exists(caminho)) << "removed by the last holder";
  EXPECT_TRUE(arquivos().empty());

  falso.definir("/apk/tv.apk", {.Corpo = corpo('b')});
  auto depois = pedir("12 1.4.2");
  ASSERT_TRUE(depois) << depois.error().texto;
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 2) << "once nobody holds the file, the next caller downloads again";
  EXPECT_EQ(lerArquivo(**depois), corpo('b'));
}

TEST_F(BaixarCompartilhado, UmArquivoEmUsoNuncaETrocado) {
  falso.definir("/apk/tv.apk", {.Corpo = corpo('a')});
  auto antigo = pedir("12 1.4.2");
  ASSERT_TRUE(antigo) << antigo.error().texto;
  const fs::path caminho = **antigo;
  const ino_t original = inode(caminho);

  // The portal publishes a new build at the same address while a set still installs the old one.
  falso.definir("/apk/tv.apk", lento(corpo('b')));
  std::optional<Resultado<PacoteEmUso>> mesmaVersao, novaVersao;
  {
    FioUnido nova([&] { novaVersao = pedir("13 1.5"); });
    FioUnido mesma([&] { mesmaVersao = pedir("12 1.4.2"); });
    ASSERT_TRUE(esperarAte([&] { return falso.pedidos("/apk/tv.apk") == 2; }));
    // Whatever the new download is doing, the held file is untouched.
    EXPECT_EQ(lerArquivo(caminho), corpo('a'));
    EXPECT_EQ(inode(caminho), original);
  }
  ASSERT_TRUE(*mesmaVersao) << mesmaVersao->error().texto;
  ASSERT_TRUE(*novaVersao) << novaVersao->error().texto;
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 2) << "the same version was served from the held file";
  EXPECT_EQ(**mesmaVersao.value(), caminho);
  EXPECT_NE(**novaVersao.value(), caminho);
  EXPECT_EQ(lerArquivo(caminho), corpo('a'));
  EXPECT_EQ(inode(caminho), original);
  EXPECT_EQ(lerArquivo(**novaVersao.value()), corpo('b'));

  antigo = std::unexpected(Erro{});
  mesmaVersao.reset();
  EXPECT_FALSE(fs::exists(caminho));
  novaVersao.reset();
  EXPECT_TRUE(arquivos().empty());
}

TEST_F(BaixarCompartilhado, UmaFalhaVaiParaQuemEsperavaEOProximoTentaDeNovo) {
  // An error page where the package should be is only known once its whole body has arrived.
  falso.definir("/apk/tv.apk", lento("<html>" + std::string(60 * 1024, ' ') + "</html>"));
  std::optional<Resultado<PacoteEmUso>> primeiro, segundo;
  {
    FioUnido a([&] { primeiro = pedir("12 1.4.2"); });
    ASSERT_TRUE(esperarAte([&] { return falso.pedidos("/apk/tv.apk") == 1; }));
    FioUnido b([&] { segundo = pedir("12 1.4.2"); });
  }
  const std::string esperado = "o arquivo baixado de " + falso.endereco() + "/apk/tv.apk não é o esperado";
  ASSERT_FALSE(*primeiro);
  ASSERT_FALSE(*segundo);
  EXPECT_EQ(primeiro->error().texto, esperado);
  EXPECT_EQ(segundo->error().texto, esperado);
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 1);

  falso.definir("/apk/tv.apk", {.Corpo = corpo('a')});
  auto depois = pedir("12 1.4.2");
  ASSERT_TRUE(depois) << depois.error().texto;
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 2);
  primeiro.reset();
  segundo.reset();
  depois = std::unexpected(Erro{});
  EXPECT_TRUE(arquivos().empty()) << "nothing left behind";
}

TEST_F(BaixarCompartilhado, EncomendaLargadaParaATransferenciaEApagaOParcial) {
  // The body stops after 8 KiB and would never end: only a transfer that gives up lets go of it.
  std::string inteiro = corpo('a');
  falso.definir("/apk/tv.apk", {.Tipo = "application/octet-stream", .Corpo = inteiro, .Pedaco = 4096,
                                .ParaApos = 8192});
  std::optional<portal::Encomenda> encomenda =
      portal::encomendar(falso.endereco() + "/apk/tv.apk", "12 1.4.2", pasta.caminho(), "tv.apk", "PK", 60s);
  ASSERT_TRUE(esperarAte([&] { return !arquivos().empty(); })) << "the download began on its own thread";
  std::atomic<bool> largada{false};
  FioUnido largar([&] {
    encomenda.reset();
    largada = true;
  });
  EXPECT_TRUE(esperarAte([&] { return largada.load(); })) << "dropping it stopped the stalled transfer";
  largar.juntar();
  EXPECT_TRUE(arquivos().empty()) << "its partial file is gone";

  falso.definir("/apk/tv.apk", {.Corpo = inteiro});
  auto depois = pedir("12 1.4.2");
  ASSERT_TRUE(depois) << depois.error().texto;
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 2) << "the next caller downloads afresh";
  EXPECT_EQ(lerArquivo(**depois), inteiro);
}

TEST_F(BaixarCompartilhado, QuemLargaNaoParaODownloadDeQuemAindaQuer) {
  falso.definir("/apk/tv.apk", lento(corpo('a')));
  const std::string endereco = falso.endereco() + "/apk/tv.apk";
  std::optional<portal::Encomenda> primeira = portal::encomendar(endereco, "12 1.4.2", pasta.caminho(), "tv.apk", "PK");
  auto segunda = portal::encomendar(endereco, "12 1.4.2", pasta.caminho(), "tv.apk", "PK");
  ASSERT_TRUE(esperarAte([&] { return falso.pedidos("/apk/tv.apk") == 1; }));
  primeira.reset();  // the one whose download it is gives up first
  auto pacote = segunda.receber();
  ASSERT_TRUE(pacote) << pacote.error().texto;
  EXPECT_EQ(lerArquivo(**pacote), corpo('a'));
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 1);
}

// The catalogue's address and version are the portal's text: a line feed in one must not make
// another download's key.
TEST_F(BaixarCompartilhado, EnderecoEVersaoForjadosNaoPegamOArquivoDeOutro) {
  falso.definir("/apk/tv.apk", {.Corpo = corpo('a')});
  const std::string endereco = falso.endereco() + "/apk/tv.apk";
  auto primeiro = baixarCompartilhado(endereco, "1\n2", pasta.caminho(), "tv.apk", "PK");
  ASSERT_TRUE(primeiro) << primeiro.error().texto;
  auto forjado = baixarCompartilhado(endereco + "\n1", "2", pasta.caminho(), "tv.apk", "PK");
  if (forjado) {
    EXPECT_NE(**forjado, **primeiro) << "the crafted call got the first one's file";
  }
  EXPECT_EQ(falso.pedidos("/apk/tv.apk"), 1);
}

}  // namespace
}  // namespace qrv::teste
