#include "base/processo.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "apoio.h"

using namespace std::chrono_literals;
using qrv::processo::iniciar;
using qrv::processo::rodar;

namespace {

const std::string kAjudante = QRV_AJUDANTE;

TEST(Processo, JuntaAsDuasSaidasNaOrdemEmQueForamEscritas) {
  auto saida = rodar({kAjudante, "out:um", "err:dois", "sleep:20", "out:tres", "err:quatro", "exit:3"});
  ASSERT_TRUE(saida) << saida.error().texto;
  EXPECT_EQ(saida->Texto, "um\ndois\ntres\nquatro\n");
  EXPECT_EQ(saida->Status, 3);
  EXPECT_FALSE(saida->Esgotado);
}

TEST(Processo, NoLimiteMataOFilhoEGuardaOQueEleJaEscreveu) {
  auto antes = std::chrono::steady_clock::now();
  auto saida = rodar({kAjudante, "out:antes", "sleep:10000", "out:depois"}, 300ms);
  auto gasto = std::chrono::steady_clock::now() - antes;
  ASSERT_TRUE(saida) << saida.error().texto;
  EXPECT_TRUE(saida->Esgotado);
  EXPECT_EQ(saida->Status, -1);
  EXPECT_EQ(saida->Texto, "antes\n");
  EXPECT_LT(gasto, 5s);
}

TEST(Processo, EscritorSemPausaNaoPassaDoLimite) {
  // "yes" never lets the pipe go empty: every read succeeds, and the limit must still end it.
  auto antes = std::chrono::steady_clock::now();
  auto saida = rodar({"yes"}, 300ms);
  auto gasto = std::chrono::steady_clock::now() - antes;
  ASSERT_TRUE(saida) << saida.error().texto;
  EXPECT_TRUE(saida->Esgotado);
  EXPECT_EQ(saida->Status, -1);
  EXPECT_LT(gasto, 5s);
}

TEST(Processo, EntradaDadaChegaInteiraEDepoisOFim) {
  struct Caso {
    const char* nome;
    std::optional<std::string> entrada;
    std::string esperado;
  } casos[] = {
      {"sem entrada: /dev/null", std::nullopt, "[]\n"},
      {"uma linha", std::string("123456\n"), "[123456]\n"},
      // cat only ends at the end of file: the input is closed once written.
      {"o maior texto aceito", std::string(qrv::processo::kMaiorEntrada - 1, 'x') + "\n",
       "[" + std::string(qrv::processo::kMaiorEntrada - 1, 'x') + "]\n"},
  };
  for (const auto& caso : casos) {
    auto saida = rodar({"/bin/sh", "-c", "read x; echo \"[$x]\"; cat"}, 10s, {}, caso.entrada);
    ASSERT_TRUE(saida) << caso.nome << ": " << saida.error().texto;
    EXPECT_FALSE(saida->Esgotado) << caso.nome;
    EXPECT_EQ(saida->Texto, caso.esperado) << caso.nome;
  }
  EXPECT_FALSE(rodar({"/bin/cat"}, 10s, {}, std::string(qrv::processo::kMaiorEntrada + 1, 'x')))
      << "a text past the pipe's room is refused, not half written";
}

TEST(Processo, AmbienteTrocadoSoParaOFilho) {
  ::setenv("QRV_TESTE_A", "de fora", 1);
  ::setenv("QRV_TESTE_B", "fica", 1);
  auto saida = rodar({"/bin/sh", "-c", "echo \"$QRV_TESTE_A|$QRV_TESTE_B|$QRV_TESTE_C\""}, 10s,
                     {"QRV_TESTE_A=trocado", "QRV_TESTE_C=novo"});
  ASSERT_TRUE(saida) << saida.error().texto;
  EXPECT_EQ(saida->Texto, "trocado|fica|novo\n");
  EXPECT_STREQ(std::getenv("QRV_TESTE_A"), "de fora");
}

TEST(Processo, SemLimiteEsperaOFim) {
  auto saida = rodar({kAjudante, "sleep:200", "out:fim"});
  ASSERT_TRUE(saida);
  EXPECT_EQ(saida->Texto, "fim\n");
  EXPECT_EQ(saida->Status, 0);
}

TEST(Processo, SaidaSemFimGuardaSoOComecoEOFilhoTermina) {
  // 20 MiB from a child: the first 8 MiB are kept, the rest is drained so the child can end.
  auto saida = rodar({"head", "-c", "20971520", "/dev/zero"}, 30s);
  ASSERT_TRUE(saida) << saida.error().texto;
  EXPECT_EQ(saida->Status, 0);
  EXPECT_FALSE(saida->Esgotado);
  EXPECT_EQ(saida->Texto.size(), 8u * 1024 * 1024);
}

TEST(Processo, ProgramaInexistenteDizQualFalta) {
  auto saida = rodar({"qrv-programa-que-nao-existe", "x"});
  ASSERT_FALSE(saida);
  EXPECT_EQ(saida.error().texto, "não encontrei o programa qrv-programa-que-nao-existe");
  auto iniciado = iniciar({"/nao/existe/programa"});
  ASSERT_FALSE(iniciado);
  EXPECT_EQ(iniciado.error().texto, "não encontrei o programa /nao/existe/programa");
}

TEST(Processo, FilhoNaoHerdaDescritoresAlemDosTresPadrao) {
  // Descriptors as a server leaves them: a listening socket and a file, neither close-on-exec.
  int ouvinte = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::listen(ouvinte, 1), 0);
  int arquivo = ::open("/dev/null", O_RDONLY);
  auto saida = rodar({kAjudante, "fds"});
  ::close(ouvinte);
  ::close(arquivo);
  ASSERT_TRUE(saida);
  EXPECT_EQ(saida->Texto, "fds:\n");
}

TEST(Processo, IniciarNaoEsperaENaoDeixaZumbi) {
  qrv::teste::PastaTemporaria pasta;
  auto marca = pasta.caminho() / "feito";
  auto vez = pasta.caminho() / "pode";
  // The child outlives the call: it waits for the test's word, then proves it ran by creating a
  // file. A start that waited for the child would never come back.
  auto r = iniciar({kAjudante, "wait:" + vez.string(), "touch:" + marca.string()});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_FALSE(std::filesystem::exists(marca));
  std::ofstream(vez).put('\n');
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return std::filesystem::exists(marca); }, 60s));
  // Nothing is left for us to reap: the child was not ours.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Processo, IniciarComSaidaNumArquivo) {
  qrv::teste::PastaTemporaria pasta;
  auto arquivo = pasta.caminho() / "saida";
  ASSERT_TRUE(iniciar({kAjudante, "out:no arquivo", "err:nao"}, arquivo));
  std::string lido;
  EXPECT_TRUE(qrv::teste::esperarAte([&] {
    std::ifstream entrada(arquivo);
    std::getline(entrada, lido);
    return lido == "no arquivo";
  })) << lido;
}

// Gone, or a zombie waiting for init: in either case it runs no more.
bool acabou(const std::string& pid) {
  if (pid.empty()) return false;
  if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) return true;
  std::ifstream estado("/proc/" + pid + "/stat");
  std::string linha;
  std::getline(estado, linha);
  auto fecha = linha.rfind(')');
  return fecha != std::string::npos && linha.size() > fecha + 2 && linha[fecha + 2] == 'Z';
}

TEST(Processo, TerminarAcabaComOIniciadoEComOQueEleIniciou) {
  qrv::teste::PastaTemporaria pasta;
  auto pids = pasta.caminho() / "pids";
  auto r = iniciar({"/bin/sh", "-c", "sleep 300 & echo $! > '" + pids.string() + ".filho'; echo $$ > '" +
                                         pids.string() + "'; wait"});
  ASSERT_TRUE(r) << r.error().texto;
  std::string pai, filho;
  ASSERT_TRUE(qrv::teste::esperarAte([&] {
    pai = qrv::teste::lerArquivo(pids), filho = qrv::teste::lerArquivo(pids.string() + ".filho");
    return !pai.empty() && !filho.empty() && pai.back() == '\n' && filho.back() == '\n';
  }));
  pai.pop_back(), filho.pop_back();
  EXPECT_FALSE(acabou(pai));
  qrv::processo::terminar(*r);
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return acabou(pai) && acabou(filho); })) << pai << " " << filho;
}

}  // namespace
