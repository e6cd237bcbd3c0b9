// The install on a set that is not brand new, against the fake adb's model of adb's server: a
// permission dialog the user dismissed, a transport a killed connect left half open, an adb that
// never answers, another tool's adb server on the usual port. Every limit is shortened; each case
// says what a user would have met before.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "android/comandos.h"
#include "android/instalar.h"
#include "android/rodar.h"
#include "base/fios.h"
#include "base/processo.h"
#include "tests/android/ambiente.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPrompt =
    "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no controle.";
const std::string kRecusada =
    "a TV não aceitou a conexão. Ligue a depuração na TV (veja o passo a passo). Nas Google TV mais novas (TCL e "
    "outras): ligue a Depuração sem fio, escreva aqui a porta e o código da janela de parear (veja \"Onde vejo a "
    "porta e o código\")";

}  // namespace

class SegundaVez : public ComAdbFalso {
 protected:
  portal::appDaTV tv() {
    return app("tv", "Quorvanos TV", "br.com.quorvanos.tv", 12, "1.4.2",
               servirApk("tv.apk", apkFalso("br.com.quorvanos.tv", 12, "1.4.2")));
  }
  // One install; its result ("" for success), and the lines and adb runs it made alone.
  std::string instalar(const std::string& ip, const android::Tempos& tempos, std::vector<std::string>* novasLinhas = nullptr,
                       std::vector<std::string>* comandos = nullptr) {
    size_t antes = linhas().size();
    std::filesystem::remove(caminhoCenario.string() + ".registro");
    auto inicio = std::chrono::steady_clock::now();
    auto feito = android::instalarAndroid(ip, "", "", {tv()}, relatar(), tempos);
    std::printf("  %s: %lld ms (%s)\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - inicio)
                                           .count()),
                feito ? "Pronto!" : feito.error().texto.substr(0, 40).c_str());
    auto todas = linhas();
    if (novasLinhas) *novasLinhas = std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end());
    if (comandos) *comandos = registro();
    return feito ? std::string() : feito.error().texto;
  }
};

// Back or "Deny" on "Allow debugging?": adb keeps the transport as unauthorized and the set never
// asks again on it. Before, every later try was told "already connected" and waited in vain.
TEST_F(SegundaVez, DialogoRecusadoEPermitidoNaSegundaVez) {
  struct Caso {
    const char* nome;
    std::string reacoes;  // the user, dialog after dialog
    std::vector<std::string> linhasDaSegunda;
    std::vector<std::string> comandosDaSegunda;  // the connection's part
  } casos[] = {
      {"aceita quando a TV pergunta de novo no fim da primeira vez",
       "usuario 127.0.0.57:5555 = recusa\nusuario 127.0.0.57:5555 = aceita 0\n",
       {"Conectando na TV 127.0.0.57...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: instalada a versão 1.4.2.", "Quorvanos TV: liberada a propaganda por cima de outros apps."},
       // The connect step saw the kept transport ready: no second get-state.
       {"start-server", "connect 127.0.0.57:5555", "-s 127.0.0.57:5555 get-state",
        "-s 127.0.0.57:5555 shell pm path br.com.quorvanos.tv && dumpsys package br.com.quorvanos.tv"}},
      {"deixa passar a segunda pergunta e aceita a terceira meio segundo depois",
       "usuario 127.0.0.57:5555 = recusa\nusuario 127.0.0.57:5555 = ignora\nusuario 127.0.0.57:5555 = aceita 500\n",
       {"Conectando na TV 127.0.0.57...", kPrompt, "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: instalada a versão 1.4.2.", "Quorvanos TV: liberada a propaganda por cima de outros apps."},
       {"start-server", "connect 127.0.0.57:5555", "-s 127.0.0.57:5555 get-state", "disconnect 127.0.0.57:5555",
        "connect 127.0.0.57:5555", "-s 127.0.0.57:5555 get-state", "-s 127.0.0.57:5555 get-state"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    cenario("aparelho 127.0.0.57:5555 = pergunta\n" + caso.reacoes);
    auto tempos = temposDeTeste();
    tempos.Permissao = 300ms;
    tempos.PausaDoEstado = 20ms;

    std::vector<std::string> primeiras;
    EXPECT_EQ(instalar("127.0.0.57", tempos, &primeiras),
              "ninguém aceitou o pedido na TV a tempo (error: device unauthorized.\nThis adb server's "
              "$ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that seems wrong.\nOtherwise check for a "
              "confirmation dialog on your device.). A TV vai perguntar de novo: marque \"Sempre permitir deste "
              "computador\", aperte OK e clique em Instalar outra vez");
    EXPECT_EQ(primeiras, (std::vector<std::string>{"Conectando na TV 127.0.0.57...", kPrompt}));

    std::vector<std::string> segundas, comandos;
    tempos.Permissao = 10s;
    EXPECT_EQ(instalar("127.0.0.57", tempos, &segundas, &comandos), "");
    EXPECT_EQ(segundas, caso.linhasDaSegunda);
    ASSERT_GE(comandos.size(), caso.comandosDaSegunda.size());
    EXPECT_EQ(std::vector<std::string>(comandos.begin(), comandos.begin() + static_cast<long>(caso.comandosDaSegunda.size())),
              caso.comandosDaSegunda);
  }
}

// A silent service on the scanned range: adb registers the transport before its own handshake
// wait and never removes it. Before, the second run was told "already connected", took the
// service for the set and failed with "error: device offline".
TEST_F(SegundaVez, ConexaoMortaNoLimiteNaoViraTVOffline) {
  cenario("aparelho 127.0.0.58:5555 = mudo\n");
  auto tempos = temposDeTeste();
  tempos.Conexao = 500ms;
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    std::vector<std::string> comandos;
    EXPECT_EQ(instalar("127.0.0.58", tempos, nullptr, &comandos), kRecusada);
    EXPECT_EQ(comandos, (std::vector<std::string>{"start-server", "connect 127.0.0.58:5555",
                                                  "disconnect 127.0.0.58:5555", "mdns services"}));
  }
}

// adb's client waits for its server without a limit, and `pair` for the set: a wedged server or
// set froze the task (and with it the idle exit) for ever.
TEST_F(SegundaVez, AdbQueNaoRespondeTemLimiteEMensagem) {
  const std::string conecta = "connect 127.0.0.57:5555 = connected to 127.0.0.57:5555\n";
  struct Caso {
    const char* nome;
    std::string cenario, porta, codigo;
    std::string erro;
    std::vector<std::string> linhas;
  } casos[] = {
      {"servidor que aceita e fica mudo", "servidor 15037 = mudo\n", "", "",
       "o adb ficou 1 segundo sem responder ao iniciar o servidor do adb", {}},
      {"servidor que não inicia", "servidor 15037 = quebrado\n", "", "",
       "não consegui iniciar o servidor do adb: feche outros programas que usam o adb (como o Android Studio) e "
       "tente de novo (error: cannot connect to daemon)",
       {}},
      {"estado que nunca vem", conecta + "get-state 127.0.0.57:5555 = @pendura\n", "", "",
       "o adb ficou 1 segundo sem responder ao perguntar o estado da TV", {"Conectando na TV 127.0.0.57..."}},
      {"pareamento que nunca termina", "pair 127.0.0.57:37123 123456 = @pendura\n", "37123", "123456",
       "o adb ficou 1 segundo sem responder ao parear com a TV",
       {"Conectando na TV 127.0.0.57...", "Pareando com a TV pela depuração sem fio..."}},
      {"listagem que nunca vem", "mdns = @pendura\n", "", "",
       "o adb ficou 1 segundo sem responder ao procurar a depuração sem fio na rede",
       {"Conectando na TV 127.0.0.57..."}},
      {"instalação que nunca termina", conecta + "get-state 127.0.0.57:5555 = device\ninstall = @pendura\n", "", "",
       "não instalei: Quorvanos TV",
       {"Conectando na TV 127.0.0.57...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: o adb ficou 1 segundo sem responder ao instalar o app na TV"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    cenario(caso.cenario);
    auto tempos = temposDeTeste();
    tempos.Servidor = tempos.NaTV = tempos.Instalacao = 1s;
    size_t antes = linhas().size();
    auto inicio = std::chrono::steady_clock::now();
    auto feito = android::instalarAndroid("127.0.0.57", caso.porta, caso.codigo, {tv()}, relatar(), tempos);
    auto decorrido = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(feito ? std::string() : feito.error().texto, caso.erro);
    auto todas = linhas();
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end()), caso.linhas);
    EXPECT_LT(decorrido, 8s) << "one limit, not a hang";
    std::printf("limites de 1 s, %s: %lld ms\n", caso.nome,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(decorrido).count()));
  }
}

// Another tool's adb of another version on 5037 kills every server it finds there and starts its
// own, without the transports: our runs, on our own port, never meet it.
TEST_F(SegundaVez, AdbDeOutraVersaoNaPortaPadrao) {
  cenario(
      "servidor 5037 = alheio\n"
      "aparelho 127.0.0.57:5555 = autoriza\n");
  EXPECT_EQ(instalar("127.0.0.57", temposDeTeste()), "");

  // The same two steps on 5037, as an adb without -P runs them: the transport is gone between them.
  auto rodar = [&](std::vector<std::string> args) {
    args.insert(args.begin(), adb());
    auto saida = processo::rodar(args, 5s);
    return saida ? saida->Texto : saida.error().texto;
  };
  EXPECT_NE(rodar({"connect", "127.0.0.57:5555"}).find("connected to 127.0.0.57:5555"), std::string::npos);
  std::string estado = rodar({"-s", "127.0.0.57:5555", "get-state"});
  EXPECT_NE(estado.find("adb server version (40) doesn't match this client (41); killing..."), std::string::npos)
      << estado;
  EXPECT_NE(estado.find("error: device '127.0.0.57:5555' not found"), std::string::npos) << estado;
}

// The fake adb keeps each set's state in a file of its own with its own lock: a run for one set
// never waits for another set's, as the real server serves each transport on its own.
TEST_F(SegundaVez, OAdbFalsoSoFazEsperarAMesmaTV) {
  cenario(
      "aparelho 127.0.0.57:5555 = autoriza\n"
      "aparelho 127.0.0.58:5555 = autoriza\n");
  conectar("127.0.0.57:5555");
  conectar("127.0.0.58:5555");
  // Another run holds the first set's state.
  int fd = ::open((caminhoCenario.string() + ".estado/tv-127.0.0.57:5555").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  android::Tempos tempos;
  tempos.Servidor = 1s;
  EXPECT_EQ(android::rodarAdb(adb(), android::cmdEstado("127.0.0.58:5555"), tempos).value_or("?"), "device");
  auto presa = android::rodarAdb(adb(), android::cmdEstado("127.0.0.57:5555"), tempos);
  EXPECT_FALSE(presa) << "the same set's run waits its turn";
  ::close(fd);
  EXPECT_EQ(android::rodarAdb(adb(), android::cmdEstado("127.0.0.57:5555"), tempos).value_or("?"), "device");
}

// Ten sets at once through the fake, against one alone: the fake adds no queue of its own.
TEST_F(SegundaVez, DezTVsAoMesmoTempo) {
  std::string texto;
  for (int i = 0; i < 10; ++i) texto += "aparelho 127.0.0." + std::to_string(31 + i) + ":5555 = autoriza\n";
  cenario(texto);
  auto app = tv();
  auto medir = [&](int quantas) {
    std::vector<Resultado<>> resultados(static_cast<size_t>(quantas));
    auto inicio = std::chrono::steady_clock::now();
    {
      std::vector<qrv::FioUnido> fios;
      for (int i = 0; i < quantas; ++i) {
        fios.emplace_back([&, i] {
          resultados[static_cast<size_t>(i)] = android::instalarAndroid("127.0.0." + std::to_string(31 + i), "", "",
                                                                        {app}, relatar(), temposDeTeste());
        });
      }
    }
    for (const auto& r : resultados) EXPECT_TRUE(r) << (r ? "" : r.error().texto);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  };
  auto sozinha = medir(1);
  cenario(texto);
  auto dez = medir(10);
  std::printf("adb falso: uma TV sozinha %lld ms, dez ao mesmo tempo %lld ms\n", static_cast<long long>(sozinha.count()),
              static_cast<long long>(dez.count()));
}
