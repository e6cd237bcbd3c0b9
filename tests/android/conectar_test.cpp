// Connecting and pairing against the fake adb, with real listeners on the set's address for the
// port scan. Each case has its own address.
#include "android/conectar.h"

#include "android/comandos.h"
#include "android/rodar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/tcp.h"
#include "tests/android/ambiente.h"
#include "tests/fakes/ouvinte_tcp.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;

namespace {

// The progress lines and errors here are compared whole, so a change of wording in the program
// must be repeated in them.
constexpr const char* kPareando = "Pareando com a TV pela depuração sem fio...";
constexpr const char* kPareado = "Pareado. Procurando a porta da depuração sem fio...";
// Expected when no port connects and no pairing took place: the advice is to turn debugging on.
const std::string kRecusada =
    "a TV não aceitou a conexão. Ligue a depuração na TV (veja o passo a passo). Nas Google TV mais novas (TCL e "
    "outras): ligue a Depuração sem fio, escreva aqui a porta e o código da janela de parear (veja \"Onde vejo a "
    "porta e o código\")";
// Expected when the pairing succeeded but no port connected afterwards: the advice is to retry
// without a new code.
const std::string kSemPorta =
    "pareou, mas não achei a porta da depuração sem fio. Na TV, deixe aberta a tela Depuração sem fio, com ela "
    "ligada, e tente de novo: o pareamento já está feito e não precisa de novo código";

// The log with runs of the same listing collapsed into one, and how many there were.
std::vector<std::string> semRepeticoes(const std::vector<std::string>& registro, int& listagens) {
  std::vector<std::string> lista;
  listagens = 0;
  for (const auto& linha : registro) {
    if (linha == "mdns services") ++listagens;
    // Only neighbours collapse, so a listing made after some other command still shows. Two
    // listings followed by a connect give two entries and listagens = 2; the count is checked
    // apart because the number of passes depends on timing.
    if (linha == "mdns services" && !lista.empty() && lista.back() == linha) continue;
    lista.push_back(linha);
  }
  return lista;
}

}  // namespace

class Conectar : public ComAdbFalso {};

// The cases pin down one order: port 5555 first, then pairing when both port and code were given,
// then the ports adb's listing announces, then the scan for open ports. The first connection that
// works ends the search, and each failed connect is followed by a disconnect, so that nothing
// half-made stays in adb's server.
TEST_F(Conectar, OrdemDasTentativas) {
  struct Caso {
    const char* nome;
    std::string ip, porta, codigo, cenario;
    std::vector<int> abertas;  // ports listening on the set's address
    std::string resultado;     // the serial, or the error
    // As registro() gives them, without the server port, and with repeated listings collapsed. A
    // pairing shows only its address, since the code does not travel in the arguments.
    std::vector<std::string> comandos;
    std::vector<std::string> relatos;
    // Without pairing the count is exact: 0 when 5555 answers, otherwise 1. After a pairing the
    // listing is repeated while the port is awaited; about ten passes fit in the test's window, so
    // 2 to 20 demands a retry and leaves slack for timing.
    int listagensMinimas, listagensMaximas;
  } casos[] = {
      {"5555 responde: nem pareamento, mesmo com porta e código", "127.0.0.31", "37123", "123456",
       "connect 127.0.0.31:5555 = connected to 127.0.0.31:5555\n", {}, "127.0.0.31:5555",
       {"connect 127.0.0.31:5555"}, {}, 0, 0},
      {"TV mostrando o pedido de permissão conta como conectada", "127.0.0.32", "", "",
       "connect 127.0.0.32:5555 = failed to authenticate to 127.0.0.32:5555\n", {}, "127.0.0.32:5555",
       {"connect 127.0.0.32:5555"}, {}, 0, 0},
      {"código errado: para no pareamento e cita a última linha", "127.0.0.33", "37123", "000000", "", {37123},
       "a TV não aceitou o pareamento (Failed: Wrong password or connection was dropped.). Confira o código e a porta "
       "da tela \"Parear com código\" da TV, que mudam a cada vez que ela é aberta",
       {"connect 127.0.0.33:5555", "disconnect 127.0.0.33:5555", "pair 127.0.0.33:37123"}, {kPareando}, 0, 0},
      {"pareia e acha a porta na listagem da segunda passada", "127.0.0.34", "37123", "123456",
       "pair 127.0.0.34:37123 123456 = Successfully paired to 127.0.0.34:37123 [guid=adb-1A2B3C-xyz]\n"
       "mdns = List of discovered mdns services\n"
       "mdns = List of discovered mdns services\\nadb-1A2B3C-xyz\\t_adb-tls-pairing._tcp\\t127.0.0.34:37123\\n"
       "adb-1A2B3C-xyz\\t_adb-tls-connect._tcp\\t127.0.0.34:40123\n"
       "connect 127.0.0.34:40123 = connected to 127.0.0.34:40123\n",
       {}, "127.0.0.34:40123",
       {"connect 127.0.0.34:5555", "disconnect 127.0.0.34:5555", "pair 127.0.0.34:37123", "mdns services",
        "connect 127.0.0.34:40123"},
       {kPareando, kPareado}, 2, 2},
      {"porta anunciada que recusa: tenta a próxima da mesma passada", "127.0.0.35", "", "",
       "mdns = List of discovered mdns services\\nx\\t_adb-tls-connect._tcp\\t127.0.0.35:40001\\n"
       "x (2)\\t_adb-tls-connect._tcp.\\t127.0.0.35:40002\n"
       "connect 127.0.0.35:40002 = already connected to 127.0.0.35:40002\n",
       {}, "127.0.0.35:40002",
       {"connect 127.0.0.35:5555", "disconnect 127.0.0.35:5555", "mdns services", "connect 127.0.0.35:40001",
        "disconnect 127.0.0.35:40001", "connect 127.0.0.35:40002", "-s 127.0.0.35:40002 get-state"},
       {}, 1, 1},
      {"pareado: a porta de parear, aberta, nunca é tentada", "127.0.0.36", "37123", "123456",
       "pair 127.0.0.36:37123 123456 = Successfully paired to 127.0.0.36:37123 [guid=adb-1A2B3C-xyz]\n"
       "connect 127.0.0.36:37123 = connected to 127.0.0.36:37123\n"
       "connect 127.0.0.36:41234 = connected to 127.0.0.36:41234\n",
       {37123, 41234}, "127.0.0.36:41234",
       {"connect 127.0.0.36:5555", "disconnect 127.0.0.36:5555", "pair 127.0.0.36:37123", "mdns services",
        "connect 127.0.0.36:41234"},
       {kPareando, kPareado}, 2, 20},
      {"só a porta, sem código: nada de pareamento, uma listagem, a busca", "127.0.0.37", "37123", "",
       "connect 127.0.0.37:41234 = connected to 127.0.0.37:41234\n", {37123, 41234}, "127.0.0.37:41234",
       {"connect 127.0.0.37:5555", "disconnect 127.0.0.37:5555", "mdns services", "connect 127.0.0.37:41234"}, {}, 1,
       1},
      {"a TV recusa as portas, sem pareamento: falta ligar a depuração", "127.0.0.38", "", "", "", {}, kRecusada,
       {"connect 127.0.0.38:5555", "disconnect 127.0.0.38:5555", "mdns services"}, {}, 1, 1},
      {"pareou e nada responde", "127.0.0.39", "37123", "123456",
       "pair 127.0.0.39:37123 123456 = Successfully paired to 127.0.0.39:37123 [guid=adb-1A2B3C-xyz]\n", {37123},
       kSemPorta,
       {"connect 127.0.0.39:5555", "disconnect 127.0.0.39:5555", "pair 127.0.0.39:37123", "mdns services"},
       {kPareando, kPareado},
       2, 20},
      // 30000 enters the scan's queue first and 49999 last, so their probes succeed in that order.
      {"a busca tenta as portas abertas até uma conectar", "127.0.0.40", "", "",
       "connect 127.0.0.40:30000 = failed to connect to '127.0.0.40:30000': Connection refused\n"
       "connect 127.0.0.40:49999 = connected to 127.0.0.40:49999\n",
       {30000, 49999}, "127.0.0.40:49999",
       {"connect 127.0.0.40:5555", "disconnect 127.0.0.40:5555", "mdns services", "connect 127.0.0.40:30000",
        "disconnect 127.0.0.40:30000", "connect 127.0.0.40:49999"},
       {}, 1, 1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    cenario(caso.cenario);
    // cenario() clears the fake's state but not its log, which would otherwise still hold the
    // commands of the previous case.
    std::filesystem::remove(caminhoCenario.string() + ".registro");
    // Owned by this turn of the loop, so the ports stay open during the call and are closed before
    // the next case.
    std::vector<std::unique_ptr<fakes::OuvinteTCP>> ouvintes;
    for (int p : caso.abertas) ouvintes.push_back(std::make_unique<fakes::OuvinteTCP>(caso.ip, p));
    // The fixture gathers lines over all the cases, so only those from this index on belong to the
    // current one. The first three cases report one line between them; the fourth starts at 1 and
    // is compared with the two that follow.
    size_t antes = linhas().size();

    auto serial = android::conectarAndroid(adb(), caso.ip, caso.porta, caso.codigo, relatar(), temposDeTeste());

    // One column serves both outcomes, so a case that fails unexpectedly prints the error's text
    // beside the serial it should have given.
    EXPECT_EQ(serial ? *serial : serial.error().texto, caso.resultado);
    int listagens = 0;
    auto comandos = semRepeticoes(registro(), listagens);
    EXPECT_EQ(comandos, caso.comandos);
    // The code reaches adb on standard input (the scenario answers by the code it read), never in
    // the arguments that every local user can read.
    if (!caso.codigo.empty()) {
      // Read from the unstripped log and for each case with a code, including the first, where
      // 5555 answers and no pairing is run.
      for (const auto& argumentos : registroCompleto()) EXPECT_EQ(argumentos.find(caso.codigo), std::string::npos) << argumentos;
    }
    EXPECT_GE(listagens, caso.listagensMinimas);
    EXPECT_LE(listagens, caso.listagensMaximas);
    auto relatos = linhas();
    EXPECT_EQ(std::vector<std::string>(relatos.begin() + static_cast<long>(antes), relatos.end()), caso.relatos);
  }
}

TEST_F(Conectar, ConexaoQuePenduraCustaSoOLimiteENaoDeixaTransporte) {
  cenario(
      "aparelho 127.0.0.41:5555 = mudo\n"
      "mdns = List of discovered mdns services\\nx\\t_adb-tls-connect._tcp\\t127.0.0.41:40123\n"
      "connect 127.0.0.41:40123 = connected to 127.0.0.41:40123\n");
  auto tempos = temposDeTeste();
  // Short enough to wait out, and well below the 5 s that temposDeTeste() gives, so the upper
  // bound below also catches a call that ignores the limit it was passed.
  tempos.Conexao = 700ms;
  auto inicio = std::chrono::steady_clock::now();
  auto serial = android::conectarAndroid(adb(), "127.0.0.41", "", "", relatar(), tempos);
  auto decorrido = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(serial) << serial.error().texto;
  EXPECT_EQ(*serial, "127.0.0.41:40123");
  // The lower bound shows that the first connect really hung until its limit; a refusal would have
  // come back almost at once.
  EXPECT_GE(decorrido, 700ms);
  EXPECT_LT(decorrido, 5s) << "the hanging connect is killed at its limit";
  EXPECT_EQ(registro(), (std::vector<std::string>{"connect 127.0.0.41:5555", "disconnect 127.0.0.41:5555",
                                                  "mdns services", "connect 127.0.0.41:40123"}));
  // The killed connect left a half-open transport in adb's server; the disconnect took it away.
  auto estado = android::rodarAdb(adb(), android::cmdEstado("127.0.0.41:5555"));
  // Asked after the log was compared, because this get-state adds a line of its own to it. The "?"
  // stands for a run that gave no output at all, so it cannot pass for adb's answer.
  EXPECT_EQ(estado.value_or("?"), "error: device '127.0.0.41:5555' not found");
}

// What adb's server still holds from an earlier run: a transport counts only when it is ready.
TEST_F(Conectar, TransportesDeUmaVezAnterior) {
  struct Caso {
    const char* nome;
    std::string ip, cenario;
    std::string antes;         // a connect run before, as an earlier install left it
    std::string resultado;     // the serial, or the error
    // Not collapsed here, so the list is exact. "get-state" follows a connect that found a
    // transport already there: a ready one is accepted, any other is disconnected and connected
    // afresh. In the second case the user's first answer, a refusal, goes to the earlier run and
    // the second to the new connect.
    std::vector<std::string> comandos;
  } casos[] = {
      {"pronto: aceito sem mais nada", "127.0.0.28", "aparelho 127.0.0.28:5555 = autoriza\n", "127.0.0.28:5555",
       "127.0.0.28:5555", {"connect 127.0.0.28:5555", "-s 127.0.0.28:5555 get-state"}},
      {"diálogo recusado: desconecta e conecta para a TV perguntar de novo", "127.0.0.29",
       "aparelho 127.0.0.29:5555 = pergunta\nusuario 127.0.0.29:5555 = recusa\nusuario 127.0.0.29:5555 = aceita\n",
       "127.0.0.29:5555", "127.0.0.29:5555",
       {"connect 127.0.0.29:5555", "-s 127.0.0.29:5555 get-state", "disconnect 127.0.0.29:5555",
        "connect 127.0.0.29:5555"}},
      {"meio aberto na porta da busca: não é a TV, segue adiante", "127.0.0.30",
       "aparelho 127.0.0.30:5555 = mudo\nmdns = List of discovered mdns services\\nx\\t_adb-tls-connect._tcp\\t"
       "127.0.0.30:5555\n",
       "127.0.0.30:5555", kRecusada,
       {"connect 127.0.0.30:5555", "-s 127.0.0.30:5555 get-state", "disconnect 127.0.0.30:5555",
        "connect 127.0.0.30:5555", "disconnect 127.0.0.30:5555", "mdns services", "connect 127.0.0.30:5555",
        "disconnect 127.0.0.30:5555"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    cenario(caso.cenario);
    auto tempos = temposDeTeste();
    // The mute set holds more than one connect until this limit, so a short one keeps the test
    // quick.
    tempos.Conexao = 500ms;
    // The earlier run: killed at its limit, never followed by a disconnect.
    (void)android::rodarAdb(adb(), android::cmdConectar(caso.antes), tempos);
    // Only the log goes. The fake's state has to stay, since it holds the transport the earlier
    // run left; calling cenario() here would erase it and the case would test a first connection.
    std::filesystem::remove(caminhoCenario.string() + ".registro");

    auto serial = android::conectarAndroid(adb(), caso.ip, "", "", relatar(), tempos);

    EXPECT_EQ(serial ? *serial : serial.error().texto, caso.resultado);
    EXPECT_EQ(registro(), caso.comandos);
  }
}

// An address where nothing is on drops the connection attempts instead of refusing them; a
// listener whose accept queue is full does the same on port 5555.
TEST_F(Conectar, EnderecoMudoDizQueNadaRespondeu) {
  int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(escuta, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(android::kPortaClassica);
  ::inet_pton(AF_INET, "127.0.0.43", &a.sin_addr);
  ASSERT_EQ(::bind(escuta, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A backlog of 0 asks for the shortest queue, and nothing here ever calls accept, so a few
  // connections fill it for good.
  ASSERT_EQ(::listen(escuta, 0), 0);
  std::vector<tcp::Conexao> enchendo;
  // Some of the four get in and the rest run into their 300 ms limit, so filling takes at most
  // about 1.2 s. Those that got in are kept open until the test ends.
  for (int i = 0; i < 4; ++i) {
    if (auto c = tcp::conectar("127.0.0.43", android::kPortaClassica, 300ms)) enchendo.push_back(std::move(*c));
  }
  // Makes sure the queue is full before the call under test; with a place left, 5555 would accept
  // and the case would prove nothing.
  ASSERT_FALSE(tcp::conectar("127.0.0.43", android::kPortaClassica, 300ms));

  // The error is expected to name the address and to speak of silence, not of a refusal.
  auto serial = android::conectarAndroid(adb(), "127.0.0.43", "", "", relatar(), temposDeTeste());
  ::close(escuta);
  ASSERT_FALSE(serial);
  EXPECT_EQ(serial.error().texto, "nada respondeu em 127.0.0.43: confira o IP e se a TV está ligada");
}

// Every adb run talks to our own server: one on adb's usual port, wedged or of another version,
// changes nothing.
TEST_F(Conectar, ServidorAlheioNaPorta5037NaoAtrapalha) {
  // 5037 is adb's standard port. Its server is mute, so a run that went there would get no answer,
  // while the connect entry succeeds through our own server.
  cenario(
      "servidor 5037 = mudo\n"
      "connect 127.0.0.27:5555 = connected to 127.0.0.27:5555\n");
  auto serial = android::conectarAndroid(adb(), "127.0.0.27", "", "", relatar(), temposDeTeste());
  ASSERT_TRUE(serial) << serial.error().texto;
  // Uses the full log because registro() strips the very prefix being checked. The loop would pass
  // on an empty log, which is why the successful connection is asserted first.
  for (const auto& linha : registroCompleto()) EXPECT_TRUE(linha.starts_with("-P 15037 ")) << linha;
}

TEST_F(Conectar, PortasAbertasListaSoAsQueAceitam) {
  std::vector<std::unique_ptr<fakes::OuvinteTCP>> ouvintes;
  // Both ends of the range are open, which shows that the limits are included, and 30511 and 30512
  // show that neighbours are told apart.
  for (int p : {30000, 30511, 30512, 39999, 49999}) ouvintes.push_back(std::make_unique<fakes::OuvinteTCP>("127.0.0.42", p));
  auto abertas = android::portasAbertas("127.0.0.42", 30000, 49999);
  // The scan gives ports in the order their probes succeed, which varies. Sorting them as text is
  // also numeric order here, since each has five digits.
  std::sort(abertas.begin(), abertas.end());
  EXPECT_EQ(abertas, (std::vector<std::string>{"30000", "30511", "30512", "39999", "49999"}));
  // This range lies exactly between two open ports, so a limit off by one at either end would list
  // 30000 or 30511. The next check covers a range of a single port.
  EXPECT_TRUE(android::portasAbertas("127.0.0.42", 30001, 30510).empty());
  EXPECT_EQ(android::portasAbertas("127.0.0.42", 49999, 49999), (std::vector<std::string>{"49999"}));
}
