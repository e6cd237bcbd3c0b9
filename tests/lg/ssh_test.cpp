#include "lg/ssh.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "tests/fakes/tv_lg.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lg = qrv::lg;

namespace {

// Every test keeps its data folder (and so its recorded host keys) in a folder of its own.
class CanalSSH : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", casa_.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (casa_.caminho() / "dados").c_str(), 1);
  }
  static lg::Chave abrir(const qrv::fakes::TVLGFalsa& tv) {
    auto chave = lg::abrirChave(tv.chave(), "QWERTY");
    if (!chave) throw std::runtime_error(chave.error().texto);
    return *chave;
  }
  static std::string conhecidas() {
    std::ifstream f(lg::arquivoDasChavesDeHost());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  qrv::teste::PastaTemporaria casa_;
};

TEST_F(CanalSSH, ComandosSaidaEDesfecho) {
  qrv::fakes::TVLGFalsa tv("127.0.0.62");
  auto conexao = lg::conectarLG(tv.endereco(), abrir(tv));
  ASSERT_TRUE(conexao) << conexao.error().texto;
  std::string tresMiB(3 * 1024 * 1024, 'x');
  struct Caso {
    const char* nome;
    std::string comando;
    std::optional<std::string> entrada;
    std::string saida;
    const char* erro;  // nullptr: success
    std::chrono::milliseconds limite = lg::kLimiteComando;
  } casos[] = {
      {"saida aparada", "echo '  ola  '", std::nullopt, "ola", nullptr},
      {"so erro padrao e status 1", "echo 'sem arquivo' >&2; exit 1", std::nullopt, "sem arquivo",
       "Process exited with status 1"},
      {"saida e erro na ordem", "echo a; sleep 0.1; echo b >&2; sleep 0.1; echo c", std::nullopt, "a\nb\nc", nullptr},
      {"sem entrada o comando ve o fim na hora", "cat; echo lido", std::nullopt, "lido", nullptr},
      {"entrada dada", "cat", std::string("abc\n"), "abc", nullptr},
      {"entrada dada e vazia", "cat; echo fim", std::string(), "fim", nullptr},
      {"entrada grande", "wc -c", tresMiB, "3145728", nullptr},
      {"status 3 com saida", "echo parcial; exit 3", std::nullopt, "parcial", "Process exited with status 3"},
      {"morto por sinal", "kill -TERM $$", std::nullopt, "", "Process exited with status 143 from signal TERM"},
      {"redirecionamentos do shell", "cat > /media/developer/temp/f && wc -c < /media/developer/temp/f",
       std::string("12345"), "5", nullptr},
      {"saida sem fim cortada no teto", "head -c 3000000 /dev/zero | tr '\\0' x", std::nullopt,
       std::string(lg::kTetoDeSaida, 'x'), nullptr},
      {"comando que passa do limite", "sleep 5", std::nullopt, "", "o comando passou do limite de 1 segundos", 300ms},
  };
  for (const auto& caso : casos) {
    auto antes = std::chrono::steady_clock::now();
    auto r = lg::rodarNaLG(**conexao, caso.comando,
                           caso.entrada ? std::optional<std::string_view>(*caso.entrada) : std::nullopt, caso.limite);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 4s) << caso.nome;
    EXPECT_EQ(r.Saida, caso.saida) << caso.nome;
    if (caso.erro) {
      ASSERT_FALSE(r.Desfecho) << caso.nome;
      EXPECT_EQ(r.Desfecho.error().texto, caso.erro) << caso.nome;
    } else {
      EXPECT_TRUE(r.Desfecho) << caso.nome << ": " << r.Desfecho.error().texto;
    }
  }
  // The connection still serves after a command was cut off.
  EXPECT_EQ(lg::rodarNaLG(**conexao, "echo depois").Saida, "depois");
}

TEST_F(CanalSSH, ChaveDeHostRegistradaEDepoisConferida) {
  qrv::fakes::TVLGFalsa tv("127.0.0.63");
  auto chave = abrir(tv);
  {
    auto primeira = lg::conectarLG(tv.endereco(), chave);
    ASSERT_TRUE(primeira) << primeira.error().texto;
  }
  std::string registrada = conhecidas();
  EXPECT_TRUE(registrada.starts_with("127.0.0.63 ssh-ed25519 ")) << registrada;
  ASSERT_TRUE(lg::conectarLG(tv.endereco(), chave)) << "the same key was refused";

  tv.trocarChaveDeHost();
  auto outra = lg::conectarLG(tv.endereco(), chave);
  ASSERT_FALSE(outra);
  EXPECT_EQ(outra.error().texto, qrv::formatar(lg::kChaveMudou, "127.0.0.63"));
  EXPECT_EQ(outra.error().texto.find("Modo Desenvolvedor está ligado"), std::string::npos);
  EXPECT_EQ(conhecidas(), registrada) << "the old entry must stay";

  // The way out: forgetting this address's key leaves the other entries, and the next connection
  // records the key the set shows now.
  {
    std::ofstream(lg::arquivoDasChavesDeHost(), std::ios::app) << "127.0.0.99 ssh-ed25519 AAAAoutra\n";
  }
  ASSERT_TRUE(lg::esquecerChaveDeHost("127.0.0.63"));
  EXPECT_EQ(conhecidas(), "127.0.0.99 ssh-ed25519 AAAAoutra\n");
  ASSERT_TRUE(lg::esquecerChaveDeHost("127.0.0.63")) << "forgetting twice is no failure";
  ASSERT_TRUE(lg::conectarLG(tv.endereco(), chave));
  std::string nova = conhecidas();
  EXPECT_NE(nova.find("127.0.0.63 ssh-ed25519 "), std::string::npos) << nova;
  EXPECT_EQ(nova.find(registrada), std::string::npos) << nova;
  EXPECT_TRUE(lg::conectarLG(tv.endereco(), chave));
}

// A host-key file that cannot be read whole (past its cap, or no file at all) checks no key and
// records none: the connection is refused with the file's name, and the file stays as it was.
TEST_F(CanalSSH, ArquivoDeChavesIlegivelNaoESobrescrito) {
  qrv::fakes::TVLGFalsa tv("127.0.0.131");
  auto chave = abrir(tv);
  ASSERT_TRUE(qrv::plataforma::garantirPastaDeDados());
  // Another set's entry past the cap: rewriting from the first part would lose it.
  std::string grande = "10.0.0.1 ssh-ed25519 AAAAuma\n" + std::string(lg::kTetoDasChavesDeHost, '\n') +
                       "10.0.0.2 ssh-ed25519 AAAAoutra\n";
  std::ofstream(lg::arquivoDasChavesDeHost()) << grande;
  auto conexao = lg::conectarLG(tv.endereco(), chave);
  ASSERT_FALSE(conexao);
  EXPECT_EQ(conexao.error().texto, qrv::formatar(lg::kChavesIlegiveis, lg::arquivoDasChavesDeHost().c_str(),
                                                 "file larger than 1048576 bytes"));
  EXPECT_EQ(conhecidas(), grande);
  EXPECT_FALSE(lg::esquecerChaveDeHost("10.0.0.1"));
  EXPECT_EQ(conhecidas(), grande);

  fs::remove(lg::arquivoDasChavesDeHost());
  fs::create_directories(lg::arquivoDasChavesDeHost());
  conexao = lg::conectarLG(tv.endereco(), chave);
  ASSERT_FALSE(conexao);
  EXPECT_TRUE(conexao.error().texto.starts_with("não consegui ler o arquivo das chaves das TVs LG (")) << conexao.error().texto;
  EXPECT_TRUE(fs::is_directory(lg::arquivoDasChavesDeHost()));
}

// A set whose SSH service gained a key of a type we prefer still shows the recorded one.
TEST_F(CanalSSH, TipoRegistradoOferecidoPrimeiro) {
  qrv::fakes::TVLGFalsa tv("127.0.0.64", {.ChaveDeHost = "rsa"});
  auto chave = abrir(tv);
  ASSERT_TRUE(lg::conectarLG(tv.endereco(), chave));
  std::string registrada = conhecidas();
  ASSERT_TRUE(registrada.starts_with("127.0.0.64 ssh-rsa ")) << registrada;
  tv.acrescentarChaveDeHost("ed25519");
  auto depois = lg::conectarLG(tv.endereco(), chave);
  EXPECT_TRUE(depois) << depois.error().texto;
  EXPECT_EQ(conhecidas(), registrada);
  // A new address still gets the preferred type.
  fs::remove(lg::arquivoDasChavesDeHost());
  ASSERT_TRUE(lg::conectarLG(tv.endereco(), chave));
  EXPECT_TRUE(conhecidas().starts_with("127.0.0.64 ssh-ed25519 ")) << conhecidas();
}

// Each classic PEM form a set may hand out, fetched from the key server, opened and used to log
// in over SSH.
TEST_F(CanalSSH, ChavesClassicasEntramPeloSSH) {
  for (const char* forma : {"pem-rsa", "pem-ec", "pem-dsa"}) {
    fs::remove(lg::arquivoDasChavesDeHost());
    qrv::fakes::TVLGFalsa tv("127.0.0.71", {.Senha = "ASDFGH", .Chave = forma});
    ASSERT_TRUE(tv.chave().find("Proc-Type: 4,ENCRYPTED") != std::string::npos) << forma;
    auto chave = lg::chaveDaLG(tv.endereco(), "asdfgh");
    ASSERT_TRUE(chave) << forma << ": " << chave.error().texto;
    auto conexao = lg::conectarLG(tv.endereco(), *chave);
    // Debian's libssh 0.10.6 signs with no DSA key: said in Portuguese.
    if (std::string(forma) == "pem-dsa" && !lg::assinaComDSA()) {
      ASSERT_FALSE(conexao);
      EXPECT_EQ(conexao.error().texto, lg::kDSASemSuporte);
      continue;
    }
    ASSERT_TRUE(conexao) << forma << ": " << conexao.error().texto;
    EXPECT_EQ(lg::rodarNaLG(**conexao, "echo entrou").Saida, "entrou") << forma;
  }
}

int descritoresAbertos() {
  int abertos = 0;
  for (int fd = 0; fd < 4096; ++fd) abertos += ::fcntl(fd, F_GETFD) != -1;
  return abertos;
}

// Every connection closes its socket and its session on the set when dropped.
TEST_F(CanalSSH, ConexaoFechadaNaoDeixaSoqueteNemSessao) {
  qrv::fakes::TVLGFalsa tv("127.0.0.81");
  auto chave = abrir(tv);
  ASSERT_TRUE(lg::conectarLG(tv.endereco(), chave));  // records the host key
  int antes = descritoresAbertos();
  for (int i = 0; i < 5; ++i) {
    auto conexao = lg::conectarLG(tv.endereco(), chave);
    ASSERT_TRUE(conexao) << conexao.error().texto;
    EXPECT_EQ(lg::rodarNaLG(**conexao, "echo " + std::to_string(i)).Saida, std::to_string(i));
    EXPECT_EQ(tv.conexoesAbertas(), 1);
  }
  EXPECT_EQ(descritoresAbertos(), antes);
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return tv.conexoesAbertas() == 0; }, 5s)) << tv.conexoesAbertas();
}

// Each command opens a channel with small writes; the socket must send them at once rather than
// hold each for the set's delayed acknowledgement.
TEST_F(CanalSSH, SoqueteDaTVSemEsperaDeNagle) {
  qrv::fakes::TVLGFalsa tv("127.0.0.89");
  auto conexao = lg::conectarLG(tv.endereco(), abrir(tv));
  ASSERT_TRUE(conexao) << conexao.error().texto;
  int achados = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in par{};
    socklen_t tamanho = sizeof par;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&par), &tamanho) != 0 || par.sin_family != AF_INET) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &par.sin_addr, ip, sizeof ip);
    if (tv.endereco() != ip || ntohs(par.sin_port) != lg::kPortaSSH) continue;
    ++achados;
    int valor = 0;
    socklen_t t = sizeof valor;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &valor, &t), 0);
    EXPECT_NE(valor, 0) << "the socket to the set waits for acknowledgements before small writes";
  }
  EXPECT_EQ(achados, 1);
  EXPECT_EQ(lg::rodarNaLG(**conexao, "echo ok").Saida, "ok");
}

// A set that resets the connection or stops answering: the command says so in Portuguese, soon,
// and every later command on the connection says the same at once.
TEST_F(CanalSSH, QuedaDaConexaoDitaEmPortugues) {
  qrv::fakes::TVLGFalsa tv("127.0.0.83");
  auto chave = abrir(tv);
  const lg::LimitesSSH curtos{.TCP = 2s, .Acesso = 2s, .Silencio = 1s};
  auto depoisDaQueda = [&](lg::ConexaoLG& conexao, const std::string& nome) {
    ASSERT_TRUE(conexao.queda()) << nome;
    auto antes = std::chrono::steady_clock::now();
    auto outra = lg::rodarNaLG(conexao, "echo depois");
    // Well under the silence limit: the connection is not tried again.
    EXPECT_LT(std::chrono::steady_clock::now() - antes, curtos.Silencio / 2) << nome;
    ASSERT_FALSE(outra.Desfecho) << nome;
    EXPECT_EQ(outra.Desfecho.error().texto, conexao.queda()->texto) << nome;
  };

  {
    // Reset half-way through an upload.
    auto conexao = lg::conectarLG(tv.endereco(), chave, curtos);
    ASSERT_TRUE(conexao) << conexao.error().texto;
    tv.cortarNoEnvio();
    std::string grande(8 * 1024 * 1024, 'x');
    auto antes = std::chrono::steady_clock::now();
    auto r = lg::rodarNaLG(**conexao, "cat > /media/developer/temp/grande", std::string_view(grande));
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 3s);
    ASSERT_FALSE(r.Desfecho);
    EXPECT_TRUE(r.Desfecho.error().texto.starts_with(lg::kParouDeResponder)) << r.Desfecho.error().texto;
    EXPECT_EQ(r.Desfecho.error().texto.find("wait:"), std::string::npos) << r.Desfecho.error().texto;
    depoisDaQueda(**conexao, "reset");
  }
  {
    // Silent in the middle of a command that prints nothing for a while.
    auto conexao = lg::conectarLG(tv.endereco(), chave, curtos);
    ASSERT_TRUE(conexao) << conexao.error().texto;
    qrv::FioUnido calar([&] {
      std::this_thread::sleep_for(500ms);
      EXPECT_TRUE(tv.calar());
    });
    auto antes = std::chrono::steady_clock::now();
    auto r = lg::rodarNaLG(**conexao, "sleep 20; echo tarde");
    auto gasto = std::chrono::steady_clock::now() - antes;
    EXPECT_LT(gasto, 5s);
    ASSERT_FALSE(r.Desfecho);
    EXPECT_EQ(r.Desfecho.error().texto, lg::kParouDeResponder);
    depoisDaQueda(**conexao, "silent in a command");
  }
}

TEST_F(CanalSSH, DuasTVsAoMesmoTempoGuardamAsDuasChaves) {
  qrv::fakes::TVLGFalsa a("127.0.0.66"), b("127.0.0.67");
  auto chaveA = abrir(a), chaveB = abrir(b);
  for (int vez = 0; vez < 3; ++vez) {
    qrv::FioUnido t1([&] { EXPECT_TRUE(lg::conectarLG(a.endereco(), chaveA)); });
    qrv::FioUnido t2([&] { EXPECT_TRUE(lg::conectarLG(b.endereco(), chaveB)); });
  }
  std::string registro = conhecidas();
  EXPECT_NE(registro.find("127.0.0.66 "), std::string::npos) << registro;
  EXPECT_NE(registro.find("127.0.0.67 "), std::string::npos) << registro;
  EXPECT_EQ(std::count(registro.begin(), registro.end(), '\n'), 2) << registro;

  // The same from separate processes, each starting from an empty data folder.
  for (int vez = 0; vez < 3; ++vez) {
    fs::remove(lg::arquivoDasChavesDeHost());
    std::vector<std::unique_ptr<qrv::teste::Processo>> processos;
    for (const auto* tv : {&a, &b})
      processos.push_back(std::make_unique<qrv::teste::Processo>(
          std::vector<std::string>{QRV_CONECTAR_LG, tv->endereco(), "QWERTY"}, std::map<std::string, std::string>{}));
    for (auto& p : processos) EXPECT_EQ(p->esperarFim(60s), 0);
    registro = conhecidas();
    EXPECT_EQ(std::count(registro.begin(), registro.end(), '\n'), 2) << "round " << vez << ": " << registro;
  }
}

TEST_F(CanalSSH, TVAntigaSoComAlgoritmosVelhos) {
  qrv::fakes::TVLGFalsa tv("127.0.0.65", {.Antiga = true});
  auto conexao = lg::conectarLG(tv.endereco(), abrir(tv));
  ASSERT_TRUE(conexao) << conexao.error().texto;
  EXPECT_EQ(lg::rodarNaLG(**conexao, "echo velha").Saida, "velha");
  EXPECT_TRUE(conhecidas().starts_with("127.0.0.65 ssh-rsa ")) << conhecidas();
}

TEST_F(CanalSSH, FalhasDeConexao) {
  qrv::fakes::TVLGFalsa tv("127.0.0.68");
  auto certa = abrir(tv);
  qrv::teste::PastaTemporaria pasta;
  auto r = qrv::processo::rodar({"ssh-keygen", "-q", "-t", "ed25519", "-N", "QWERTY", "-Z", "aes256-ctr", "-a", "16",
                                 "-f", (pasta.caminho() / "k").string()},
                                30s);
  ASSERT_TRUE(r && r->Status == 0);
  std::ifstream f(pasta.caminho() / "k");
  std::stringstream s;
  s << f.rdbuf();
  auto outra = lg::abrirChave(s.str(), "QWERTY");
  ASSERT_TRUE(outra);

  // A set whose SSH port accepts but never speaks.
  int calado = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(lg::kPortaSSH);
  ::inet_pton(AF_INET, "127.0.0.69", &endereco.sin_addr);
  ASSERT_EQ(::bind(calado, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  ASSERT_EQ(::listen(calado, 4), 0);

  // A set that does not answer at all: its SYNs dropped by the namespace's own firewall.
  // The rule is taken out again at the end, should this ever run outside the namespace.
  const char* firewall = nullptr;
  auto regra = [](const char* programa, const char* acao) {
    auto r = qrv::processo::rodar({programa, acao, "OUTPUT", "-d", "127.0.0.84", "-p", "tcp", "--syn", "-j", "DROP"}, 10s);
    return r && r->Status == 0;
  };
  for (const char* programa : {"iptables", "iptables-legacy"}) {
    if (regra(programa, "-A")) {
      firewall = programa;
      break;
    }
  }
  const bool silenciosa = firewall != nullptr;

  const std::string generica = "a TV não aceitou a conexão: o Modo Desenvolvedor está ligado? (";
  struct Caso {
    const char* nome;
    std::string ip;
    lg::Chave chave;
    std::string inicio;  // the start of the whole text
  } casos[] = {
      {"nada na porta 9922", "127.0.0.70", certa,
       "a TV em 127.0.0.70 recusou a conexão: abra o app Developer Mode na TV, confira se o Dev Mode Status está "
       "ligado e se este é o endereço dela, e tente de novo (dial tcp 127.0.0.70:9922: Connection refused)"},
      // IPv4 written as IPv6: the text with colons, the packets still to 127.0.0.70.
      {"endereco com dois pontos", "::ffff:127.0.0.70", certa,
       "a TV em ::ffff:127.0.0.70 recusou a conexão: abra o app Developer Mode na TV, confira se o Dev Mode Status "
       "está ligado e se este é o endereço dela, e tente de novo (dial tcp [::ffff:127.0.0.70]:9922: "},
      {"chave recusada", "127.0.0.68", *outra,
       "a TV recusou a chave de acesso que ela mesma entregou: desligue e ligue o Dev Mode Status no app Developer "
       "Mode (ou reinicie a TV) e tente de novo (ssh: unable to authenticate"},
      {"porta que nao fala", "127.0.0.69", certa, generica},
      {"TV que nao responde", "127.0.0.84", certa,
       "a TV em 127.0.0.84 não respondeu: confira se ela está ligada e na mesma rede deste computador, e se este é o "
       "endereço dela (dial tcp 127.0.0.84:9922: Connection timed out)"},
  };
  for (const auto& caso : casos) {
    if (caso.ip == "127.0.0.84" && !silenciosa) {
      ADD_FAILURE() << "no firewall in the namespace to silence 127.0.0.84";
      continue;
    }
    auto antes = std::chrono::steady_clock::now();
    auto conexao = lg::conectarLG(caso.ip, caso.chave, {.TCP = 1s, .Acesso = 1s});
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s) << caso.nome;
    ASSERT_FALSE(conexao) << caso.nome;
    EXPECT_TRUE(conexao.error().texto.starts_with(caso.inicio)) << caso.nome << ": " << conexao.error().texto;
    EXPECT_TRUE(conexao.error().texto.ends_with(")")) << caso.nome;
  }
  if (firewall) regra(firewall, "-D");
  ::close(calado);
}

TEST(AlvoSSH, IPv6EntreColchetes) {
  EXPECT_EQ(lg::alvoSSH("192.168.0.5"), "192.168.0.5:9922");
  EXPECT_EQ(lg::alvoSSH("fe80::1"), "[fe80::1]:9922");
}

}  // namespace
