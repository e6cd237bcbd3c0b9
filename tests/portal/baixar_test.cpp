/*
 * Checks single downloads from a fake portal by their result and by what they leave on disk. The
 * body is collected in a temporary file next to the destination, which changes only once a
 * complete body has been accepted, so several tests plant an old file and expect it to survive a
 * failure. A refused body leaves no temporary file, while a transfer cut by the time limit leaves
 * its partial for the next attempt to overwrite. The last two tests aim two downloads at one
 * destination, first from threads and then from processes.
 */
#include "portal/baixar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <thread>

#include "base/fios.h"
#include "base/texto.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

namespace fs = std::filesystem;
using portal::baixar;
using namespace std::chrono_literals;

class Baixar : public ComPortalFalso {
 protected:
  fs::path destino() const { return pasta.caminho() / "app.apk"; }
  // Repeats the name baixar gives its partial file. If that name changed, the checks that the file
  // is absent would pass without proving anything.
  fs::path temporario() const { return pasta.caminho() / "app.apk.baixando"; }
  std::string url(const std::string& caminho) const { return falso.endereco() + caminho; }
};

// A body that starts with "PK" and then differs in every piece, so a mix of two is detectable.
std::string pacote(char marca, size_t tamanho) {
  std::string corpo = "PK";
  // The letters repeat every seven bytes: pacote('a', 5) is "PKabc", and after 'g' comes 'a'
  // again. Marks 'a' and 'm' give a to g and m to s, so those two packages share no byte after
  // "PK".
  for (size_t i = 0; corpo.size() < tamanho; ++i) corpo += static_cast<char>(marca + (i % 7));
  return corpo;
}

TEST_F(Baixar, ResultadoEArquivosParaCadaResposta) {
  struct Caso {
    const char* nome;
    RespostaFalsa resposta;
    std::string assinatura;
    const char* erro;  // format with the address; nullptr when the download succeeds
  };
  // The 404 and 500 bodies start with "PK", which shows that the status is enough to refuse them.
  // "!<a" is a true beginning of "!<arch>" but too short to count as a match.
  const Caso casos[] = {
      {"pacote zip", {.Corpo = zipVazio()}, "PK", nullptr},
      {"pacote ipk", {.Corpo = ipkMinimo("a.b", "1.0")}, "!<arch>", nullptr},
      {"sem assinatura aceita qualquer corpo", {.Tipo = "text/html", .Corpo = "<html>oi</html>"}, "", nullptr},
      {"html no lugar do pacote",
       {.Tipo = "text/html", .Corpo = "<html><body>Erro</body></html>"},
       "PK",
       "o arquivo baixado de %s não é o esperado"},
      {"corpo vazio", {.Corpo = ""}, "PK", "o arquivo baixado de %s não é o esperado"},
      {"corpo mais curto que a assinatura", {.Corpo = "!<a"}, "!<arch>", "o arquivo baixado de %s não é o esperado"},
      {"status 404", {.Status = 404, .Corpo = "PK nada"}, "PK", "%s respondeu 404"},
      {"status 500", {.Status = 500, .Corpo = "PK"}, "PK", "%s respondeu 500"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Planted again in each round, because a successful case replaces it.
    escreverArquivo(destino(), "antigo");
    falso.definir("/pacote", caso.resposta);
    auto r = baixar(url("/pacote"), destino(), caso.assinatura);
    if (caso.erro) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto, formatar(caso.erro, url("/pacote").c_str()));
      EXPECT_EQ(lerArquivo(destino()), "antigo");
    } else {
      ASSERT_TRUE(r) << r.error().texto;
      EXPECT_EQ(lerArquivo(destino()), caso.resposta.Corpo);
    }
    // Holds for both outcomes: success moves the temporary file away and refusal deletes it.
    EXPECT_FALSE(fs::exists(temporario()));
  }
}

TEST_F(Baixar, SemRespostaDizSemInternetESemDeixarNada) {
  // Kept as a local so the port stays reserved, and therefore refusing, during the download.
  PortaFechada fechada;
  std::string endereco = fechada.endereco() + "/downloads/tv/baixar";
  auto r = baixar(endereco, destino(), "PK");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "não consegui falar com o portal: confira se este computador está na internet e tente de novo");
  EXPECT_TRUE(fs::is_empty(pasta.caminho()));
}

TEST_F(Baixar, SegueRedirecionamentoParaOutraPortaEValeOStatusFinal) {
  PortalFalso outro;
  outro.definir("/final", {.Corpo = zipVazio()});
  falso.definir("/pacote", {.Status = 302, .Local = outro.endereco() + "/final"});
  ASSERT_TRUE(baixar(url("/pacote"), destino(), "PK"));
  EXPECT_EQ(lerArquivo(destino()), zipVazio());
  EXPECT_EQ(outro.pedidos("/final"), 1);

  // The final status comes from the second server, but the message names the address the caller
  // asked for.
  falso.definir("/sumiu", {.Status = 301, .Local = outro.endereco() + "/nao-existe"});
  auto r = baixar(url("/sumiu"), destino(), "PK");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, url("/sumiu") + " respondeu 404");
}

TEST_F(Baixar, CriaAsPastasQueFaltam) {
  fs::path fundo = pasta.caminho() / "a" / "b" / "app.apk";
  ASSERT_TRUE(baixar(url("/downloads/tv/baixar"), fundo, "PK"));
  EXPECT_EQ(lerArquivo(fundo), apkFalso("br.com.bravelume.tv", 321, "3.2.1"));
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // folder should be 0755; with 077, 0700.
  mode_t mascara = ::umask(0);
  ::umask(mascara);
  struct stat info {};
  ASSERT_EQ(::stat((pasta.caminho() / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~mascara);
}

TEST_F(Baixar, FalhaDoDiscoDizACausaSemCitarOArquivoTemporario) {
  // A plain file where the destination's folder should be.
  escreverArquivo(pasta.caminho() / "ocupado", "x");
  // A file in a folder's place fails for root too, unlike a folder without write permission.
  auto r = baixar(url("/downloads/tv/baixar"), pasta.caminho() / "ocupado" / "app.apk", "PK");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "um arquivo comum está no lugar de uma pasta do instalador: apague ou renomeie esse arquivo e tente de "
            "novo");
}

TEST_F(Baixar, CopiaCortadaPeloLimiteDeixaOParcialEUmaNovaTentativaRecomecaDoZero) {
  escreverArquivo(destino(), "antigo");
  // The fake stops after 100 bytes without finishing the body, so only the 300 ms limit can end
  // this transfer.
  falso.definir("/lento", {.Corpo = pacote('a', 1000), .ParaApos = 100});
  auto inicio = std::chrono::steady_clock::now();
  auto r = baixar(url("/lento"), destino(), "PK", 300ms);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
  EXPECT_EQ(r.error().texto, "a conexão demorou demais e foi encerrada: confira a internet e tente de novo");
  EXPECT_EQ(lerArquivo(temporario()), pacote('a', 1000).substr(0, 100));
  EXPECT_EQ(lerArquivo(destino()), "antigo");

  // Shorter and with other letters, to expose a bad restart: appending would leave 140 bytes, and
  // writing without truncating would leave 60 old bytes after the new 40.
  falso.definir("/lento", {.Corpo = pacote('x', 1000), .ParaApos = 40});
  ASSERT_FALSE(baixar(url("/lento"), destino(), "PK", 300ms));
  EXPECT_EQ(lerArquivo(temporario()), pacote('x', 1000).substr(0, 40));

  // A leftover partial must not get in the way of a full download, which also removes it.
  ASSERT_TRUE(baixar(url("/downloads/tv/baixar"), destino(), "PK"));
  EXPECT_EQ(lerArquivo(destino()), apkFalso("br.com.bravelume.tv", 321, "3.2.1"));
  EXPECT_FALSE(fs::exists(temporario()));
}

TEST_F(Baixar, CorpoAlemDoTetoERecusadoSemDeixarNada) {
  struct Caso {
    const char* nome;
    size_t tamanho;
    bool aceito;
  } casos[] = {
      {"do tamanho do teto", 1000, true},
      {"um byte além", 1001, false},
      {"muito além, em muitos pedaços", 2 << 20, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    escreverArquivo(destino(), "antigo");
    falso.definir("/grande", {.Corpo = pacote('g', caso.tamanho), .Pedaco = 64});
    // The last argument is the ceiling in bytes, and it is inclusive: 1000 passes and 1001 is
    // refused. The 2 MiB case arrives in 64-byte pieces, far past the ceiling before it could end.
    auto r = baixar(url("/grande"), destino(), "PK", portal::kLimiteDownload, 1000);
    if (caso.aceito) {
      ASSERT_TRUE(r) << r.error().texto;
      EXPECT_EQ(lerArquivo(destino()), pacote('g', caso.tamanho));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto, "o arquivo baixado de " + url("/grande") + " é grande demais");
      EXPECT_EQ(lerArquivo(destino()), "antigo");
    }
    EXPECT_FALSE(fs::exists(temporario()));
  }
}

// Paced bodies keep both downloads in flight long enough to overlap if nothing kept them apart.
void servirDoisPacotesLentos(PortalFalso& falso, const std::string& a, const std::string& b) {
  // 512 KiB makes 32 pieces and 300 KiB makes 19, so with 3 ms pauses the bodies take roughly 96
  // and 57 ms.
  falso.definir("/a", {.Corpo = a, .Pedaco = 16 * 1024, .Pausa = 3ms});
  falso.definir("/b", {.Corpo = b, .Pedaco = 16 * 1024, .Pausa = 3ms});
}

TEST_F(Baixar, DuasAoMesmoTempoNoMesmoDestinoTerminamComUmArquivoInteiro) {
  const std::string a = pacote('a', 512 * 1024), b = pacote('m', 300 * 1024);
  servirDoisPacotesLentos(falso, a, b);
  std::barrier largada(2);
  // Declared outside the block below, whose end joins both threads; only then are the results
  // read.
  Resultado<> ra, rb;
  {
    qrv::FioUnido ta([&] {
      // Neither thread starts its download until both have arrived here.
      largada.arrive_and_wait();
      ra = baixar(url("/a"), destino(), "PK");
    });
    qrv::FioUnido tb([&] {
      largada.arrive_and_wait();
      rb = baixar(url("/b"), destino(), "PK");
    });
  }
  ASSERT_TRUE(ra) << ra.error().texto;
  ASSERT_TRUE(rb) << rb.error().texto;
  std::string final = lerArquivo(destino());
  // Either download may finish last, so both contents are accepted. A mix would show in the
  // letters or in the length.
  EXPECT_TRUE(final == a || final == b) << "o destino misturou os dois downloads (" << final.size() << " bytes)";
  EXPECT_FALSE(fs::exists(temporario()));
}

TEST_F(Baixar, DoisProcessosAoMesmoTempoNoMesmoDestinoTerminamComUmArquivoInteiro) {
  const std::string a = pacote('a', 512 * 1024), b = pacote('m', 300 * 1024);
  servirDoisPacotesLentos(falso, a, b);
  // Both helper processes start before either is waited for. A lock held only in one process's
  // memory couldn't keep these two apart.
  Processo pa({QRV_BAIXAR_UMA_VEZ, url("/a"), destino().string(), "PK"}, {});
  Processo pb({QRV_BAIXAR_UMA_VEZ, url("/b"), destino().string(), "PK"}, {});
  EXPECT_EQ(pa.linha(60s), "ok");
  EXPECT_EQ(pb.linha(60s), "ok");
  EXPECT_EQ(pa.esperarFim(10s), 0);
  EXPECT_EQ(pb.esperarFim(10s), 0);
  std::string final = lerArquivo(destino());
  EXPECT_TRUE(final == a || final == b) << "o destino misturou os dois downloads (" << final.size() << " bytes)";
  EXPECT_FALSE(fs::exists(temporario()));
}

}  // namespace
}  // namespace qrv::teste
