// The Android install flow against the fake adb and the fake portal: progress lines, the exact
// adb commands and their order, what is downloaded, and what is left in the data folder.
#include "android/instalar.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "android/configurar.h"
#include "base/fios.h"
#include "tests/android/ambiente.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;

namespace {

// Expected once per run, however many times get-state answers unauthorized while the user is being
// waited for.
constexpr const char* kPrompt =
    "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no controle.";
// The category tried first when an app is opened.
constexpr const char* kLeanback = "android.intent.category.LEANBACK_LAUNCHER";
// The fallback, expected only after monkey finds no activity for the leanback category.
constexpr const char* kLauncher = "android.intent.category.LAUNCHER";
// The two literals join into one line. The expected progress line explains the refusal and keeps
// just the code INSTALL_FAILED_UPDATE_INCOMPATIBLE from it, not the whole text.
constexpr const char* kRecusaAssinatura =
    "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package br.com.quorvanos.tv signatures do not match previously "
    "installed version; ignoring!]";

// A fixture as the fake adb's scenario writes a value: one line, with \n, \t and \\ escaped.
std::string fixtureEscapada(const std::string& nome) {
  // Binary mode hands over the bytes as stored, so every newline is turned into an escape by the
  // loop below and by nothing else.
  std::ifstream arquivo(std::string(QRV_FIXTURES_ADB) + "/" + nome, std::ios::binary);
  // Without the throw, a missing fixture would read as an empty answer and the row would test
  // something else.
  if (!arquivo) throw std::runtime_error("fixture ausente: " + nome);
  std::stringstream texto;
  texto << arquivo.rdbuf();
  std::string saida;
  // Works one character at a time. A newline between "a" and "b" gives the four characters a,
  // backslash, n, b. A backslash already in the file is doubled, so it can't be mistaken for the
  // start of an escape when the scenario is read.
  for (char c : texto.str()) {
    if (c == '\n') saida += "\\n";
    else if (c == '\t') saida += "\\t";
    else if (c == '\\') saida += "\\\\";
    else saida += c;
  }
  return saida;
}

// Whether `esperados` occur in `registro` in this order (other commands may come between).
::testing::AssertionResult naOrdem(const std::vector<std::string>& registro, const std::vector<std::string>& esperados) {
  // Index of the next command still to be found. One log line advances it by at most one, so a
  // command listed three times needs three separate lines in the log. An empty list succeeds at
  // once.
  size_t i = 0;
  for (const auto& linha : registro) {
    if (i < esperados.size() && linha == esperados[i]) ++i;
  }
  // When this fails, `i` is below the size, so `esperados[i]` below is a valid access. The command
  // it names may still be in the log, but before the ones that had to precede it.
  if (i == esperados.size()) return ::testing::AssertionSuccess();
  std::string todos;
  for (const auto& l : registro) todos += "\n  " + l;
  return ::testing::AssertionFailure() << "missing \"" << esperados[i] << "\" (in order) in:" << todos;
}

// The app as the catalogue gives it when the portal's versions answer is missing.
portal::appDaTV semVersao(portal::appDaTV app) {
  // The parameter is a copy, so the caller's entry keeps its text. The numeric version is left
  // alone, and the choice between installing, updating and skipping can still be made from it.
  app.Versao.clear();
  return app;
}

}  // namespace

// The entry builders also put the package on the fake portal. A test that wants another body under
// the same path must therefore define it after calling the builder, or the builder's package would
// replace it.
class Instalar : public ComAdbFalso {
 protected:
  portal::appDaTV tv() {
    // The last argument is the tip, expected as the line "Quorvanos TV: Dica da TV" after the app
    // is configured, and also when it was already up to date.
    return app("tv", "Quorvanos TV", "br.com.quorvanos.tv", 12, "1.4.2",
               servirApk("tv.apk", apkFalso("br.com.quorvanos.tv", 12, "1.4.2")), "Dica da TV");
  }
  portal::appDaTV pequenos() {
    return app("pequenos", "Pequenos Quorvanos", "br.com.quorvanos.pequenos", 5, "0.5",
               servirApk("pequenos.apk", apkFalso("br.com.quorvanos.pequenos", 5, "0.5")));
  }
  // `numero` changes the catalogue's number only; the package served stays at 3 (0.3). With 7 on
  // the set, fila(7) is up to date, while fila(0) is installed again over a 3.
  portal::appDaTV fila(long long numero = 3) {
    return app("fila", "Fila", "br.com.quorvanos.fila", numero, "0.3",
               servirApk("fila.apk", apkFalso("br.com.quorvanos.fila", 3, "0.3")));
  }
  // Puts the commands in the form the expected lists use, where the data folder of the run is
  // written DADOS.
  std::vector<std::string> registroLimpo() const {
    auto lista = registro();
    for (auto& l : lista) l = limpar(l);
    return lista;
  }
};

// Runs whole installs, one set per row, and checks the result, the progress lines in full, the
// order of the key commands and the commands that must not appear. One app failing doesn't stop
// the next: with tv refused, fila is still installed and opened, and the result names tv alone.
// One app is opened per run; with tv and pequenos both installed, it is pequenos.
TEST_F(Instalar, Fluxos) {
  // Repeated get-state lines in a scenario are successive answers. In the permission row they are
  // unauthorized twice, offline, not found, then device. The first two only wait, and the next two
  // each lead to a new connect, hence three get-state commands before the second connect and one
  // before the third.
  struct Caso {
    const char* nome;
    std::string ip;
    std::string cenario;  // after the connect on 5555
    std::vector<portal::appDaTV> apps;
    // Compared with the whole error text, so a row that expects success also fails on any error.
    std::string resultado;  // empty: success
    std::vector<std::string> linhas;
    std::vector<std::string> comandos;  // in this order, others between
    // Matched as substrings anywhere in a command, so a short word such as "install" or "monkey"
    // rules out every form of it.
    std::vector<std::string> nunca;     // no command holds these
    // How long the install waits for the user to allow debugging. The default leaves room for rows
    // that get there; the row where nobody accepts sets a short one because it has to run out.
    std::chrono::milliseconds permissao = 10s;
  } casos[] = {
      {"instala um, atualiza outro e abre pequenos",
       "127.0.0.43",
       "get-state 127.0.0.43:5555 = device\npacote br.com.quorvanos.pequenos = 4 0.4\n",
       {tv(), pequenos()},
       "",
       {"Conectando na TV 127.0.0.43...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: instalada a versão 1.4.2.", "Quorvanos TV: liberada a propaganda por cima de outros apps.",
        "Quorvanos TV: Dica da TV", "Pequenos Quorvanos: na TV está a versão 0.4, atualizando para a 0.5.",
        "Baixando Pequenos Quorvanos do portal...",
        "Pequenos Quorvanos: instalando o app (pode levar um minuto)...",
        "Pequenos Quorvanos: instalada a versão 0.5.",
        "Pequenos Quorvanos: proteção completa ligada (o app é o dono da TV)."},
       {"start-server", "connect 127.0.0.43:5555", "-s 127.0.0.43:5555 get-state",
        "-s 127.0.0.43:5555 shell pm path br.com.quorvanos.tv && dumpsys package br.com.quorvanos.tv",
        "-s 127.0.0.43:5555 install -r DADOS/tv.apk",
        "-s 127.0.0.43:5555 shell dumpsys package br.com.quorvanos.tv",
        "-s 127.0.0.43:5555 shell appops set br.com.quorvanos.tv SYSTEM_ALERT_WINDOW allow",
        "-s 127.0.0.43:5555 shell pm path br.com.quorvanos.pequenos && dumpsys package br.com.quorvanos.pequenos",
        "-s 127.0.0.43:5555 install -r DADOS/pequenos.apk",
        "-s 127.0.0.43:5555 shell appops set br.com.quorvanos.pequenos GET_USAGE_STATS allow",
        "-s 127.0.0.43:5555 shell appops set br.com.quorvanos.pequenos SYSTEM_ALERT_WINDOW allow",
        "-s 127.0.0.43:5555 shell dpm set-device-owner br.com.quorvanos.pequenos/.Dono",
        std::string("-s 127.0.0.43:5555 shell monkey -p br.com.quorvanos.pequenos -c ") + kLeanback + " 1"},
       {"monkey -p br.com.quorvanos.tv", "pair", "mdns", kLauncher}},
      {"app em dia: nem baixa nem instala, mas configura, dá a dica e é aberto",
       "127.0.0.44",
       "get-state 127.0.0.44:5555 = device\npacote br.com.quorvanos.tv = 12 1.4.2\n",
       {tv()},
       "",
       {"Conectando na TV 127.0.0.44...", "Quorvanos TV já está na versão 1.4.2, a mais nova.",
        "Quorvanos TV: liberada a propaganda por cima de outros apps.", "Quorvanos TV: Dica da TV"},
       {"-s 127.0.0.44:5555 shell pm path br.com.quorvanos.tv && dumpsys package br.com.quorvanos.tv",
        "-s 127.0.0.44:5555 shell appops set br.com.quorvanos.tv SYSTEM_ALERT_WINDOW allow",
        std::string("-s 127.0.0.44:5555 shell monkey -p br.com.quorvanos.tv -c ") + kLeanback + " 1"},
       {"install"}},
      {"permissão pedida uma vez; offline e não encontrada reconectam",
       "127.0.0.45",
       "get-state 127.0.0.45:5555 = error: device unauthorized.\\nThis adb server's $ADB_VENDOR_KEYS is not set\\n"
       "Try 'adb kill-server' if that seems wrong.\\nOtherwise check for a confirmation dialog on your device.\n"
       "get-state 127.0.0.45:5555 = error: device unauthorized.\n"
       "get-state 127.0.0.45:5555 = error: device offline\n"
       "get-state 127.0.0.45:5555 = error: device '127.0.0.45:5555' not found\n"
       "get-state 127.0.0.45:5555 = device\n"
       "pacote br.com.quorvanos.fila = 3 0.3\n",
       {fila()},
       "",
       {"Conectando na TV 127.0.0.45...", kPrompt, "Fila já está na versão 0.3, a mais nova."},
       {"connect 127.0.0.45:5555", "-s 127.0.0.45:5555 get-state", "-s 127.0.0.45:5555 get-state",
        "-s 127.0.0.45:5555 get-state", "connect 127.0.0.45:5555", "-s 127.0.0.45:5555 get-state",
        "connect 127.0.0.45:5555", "-s 127.0.0.45:5555 get-state",
        "-s 127.0.0.45:5555 shell pm path br.com.quorvanos.fila && dumpsys package br.com.quorvanos.fila"},
       {"appops", "dpm"}},
      {"instalação recusada cita a linha Failure; o outro segue e é aberto",
       "127.0.0.46",
       std::string("get-state 127.0.0.46:5555 = device\ninstall br.com.quorvanos.tv = ") + kRecusaAssinatura + "\n",
       {tv(), fila()},
       "não instalei: Quorvanos TV",
       {"Conectando na TV 127.0.0.46...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: a TV recusou a instalação: o app que já está nela foi assinado por outra chave; "
        "desinstale-o da TV e tente de novo (INSTALL_FAILED_UPDATE_INCOMPATIBLE)",
        "Fila: o app ainda não está instalado; instalando a versão 0.3.", "Baixando Fila do portal...",
        "Fila: instalando o app (pode levar um minuto)...", "Fila: instalada a versão 0.3."},
       {std::string("-s 127.0.0.46:5555 shell monkey -p br.com.quorvanos.fila -c ") + kLeanback + " 1"},
       {"appops"}},
      {"nenhum instalado: nada é aberto e o erro nomeia os dois",
       "127.0.0.47",
       "get-state 127.0.0.47:5555 = device\n",
       {app("tv", "Quorvanos TV", "br.com.quorvanos.tv", 12, "1.4.2", portal.endereco() + "/apk/nada.apk"),
        app("pequenos", "Pequenos Quorvanos", "br.x;reboot", 5, "0.5", portal.endereco() + "/apk/pequenos.apk")},
       "não instalei: Quorvanos TV, Pequenos Quorvanos",
       {"Conectando na TV 127.0.0.47...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...",
        "Quorvanos TV: não consegui baixar (PORTAL/apk/nada.apk respondeu 404). A versão já foi publicada no portal?",
        "Pequenos Quorvanos: a entrada deste app no catálogo não pode ser usada (a chave ou o pacote tem caracteres "
        "inválidos)"},
       {"-s 127.0.0.47:5555 shell pm path br.com.quorvanos.tv && dumpsys package br.com.quorvanos.tv"},
       {"monkey", "install", "reboot"}},
      {"Numero 0 reinstala o que já está; sem leanback abre pelo launcher",
       "127.0.0.48",
       std::string("get-state 127.0.0.48:5555 = device\npacote br.com.quorvanos.fila = 3 0.3\nmonkey ") + kLeanback +
           " = ** No activities found to run, monkey aborted.\n",
       {fila(0)},
       "",
       {"Conectando na TV 127.0.0.48...", "Fila: na TV está a versão 0.3, atualizando para a 0.3.",
        "Baixando Fila do portal...", "Fila: instalando o app (pode levar um minuto)...",
        "Fila: instalada a versão 0.3."},
       {"-s 127.0.0.48:5555 install -r DADOS/fila.apk",
        std::string("-s 127.0.0.48:5555 shell monkey -p br.com.quorvanos.fila -c ") + kLeanback + " 1",
        std::string("-s 127.0.0.48:5555 shell monkey -p br.com.quorvanos.fila -c ") + kLauncher + " 1"},
       {}},
      {"sem versionCode conta como ausente; sem versionName mostra os dígitos",
       "127.0.0.49",
       "get-state 127.0.0.49:5555 = device\npacote br.com.quorvanos.tv = - -\npacote br.com.quorvanos.fila = 7 -\n",
       {tv(), fila(7)},
       "",
       {"Conectando na TV 127.0.0.49...", "Quorvanos TV: o app ainda não está instalado; instalando a versão 1.4.2.",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: instalada a versão 1.4.2.", "Quorvanos TV: liberada a propaganda por cima de outros apps.",
        "Quorvanos TV: Dica da TV", "Fila já está na versão 7, a mais nova."},
       {std::string("-s 127.0.0.49:5555 shell monkey -p br.com.quorvanos.tv -c ") + kLeanback + " 1"},
       {"install -r DADOS/fila.apk"}},
      {"o portal não disse a versão: a linha nunca fica com a versão vazia",
       "127.0.0.54",
       "get-state 127.0.0.54:5555 = device\npacote br.com.quorvanos.fila = 2 0.2\n",
       {semVersao(tv()), semVersao(fila())},
       "",
       {"Conectando na TV 127.0.0.54...",
        "Quorvanos TV: o app ainda não está instalado; instalando a versão do portal (ele não informou o número).",
        "Baixando Quorvanos TV do portal...", "Quorvanos TV: instalando o app (pode levar um minuto)...",
        "Quorvanos TV: instalada a versão 1.4.2.", "Quorvanos TV: liberada a propaganda por cima de outros apps.",
        "Quorvanos TV: Dica da TV",
        "Fila: na TV está a versão 0.2, atualizando para a do portal (ele não informou o número).",
        "Baixando Fila do portal...", "Fila: instalando o app (pode levar um minuto)...",
        "Fila: instalada a versão 0.3."},
       {"-s 127.0.0.54:5555 install -r DADOS/tv.apk", "-s 127.0.0.54:5555 install -r DADOS/fila.apk"},
       {}},
      {"ninguém aceita a tempo: o erro cita a última resposta",
       "127.0.0.50",
       "get-state 127.0.0.50:5555 = error: device unauthorized.\\nOtherwise check for a confirmation dialog on your "
       "device.\n",
       {tv()},
       "ninguém aceitou o pedido na TV a tempo (error: device unauthorized.\nOtherwise check for a confirmation "
       "dialog on your device.). A TV vai perguntar de novo: marque \"Sempre permitir deste computador\", aperte OK e "
       "clique em Instalar outra vez",
       {"Conectando na TV 127.0.0.50...", kPrompt},
       // The set shows its dialog once per transport: made anew, it asks again for the next try.
       {"-s 127.0.0.50:5555 get-state", "-s 127.0.0.50:5555 get-state", "disconnect 127.0.0.50:5555",
        "connect 127.0.0.50:5555"},
       {"pm path", "install"},
       // Long enough for the first answer to come before the time is up on a busy machine.
       2s},
  };
  // Each row has its own address, so the expected texts and commands of one set can't be met by
  // another's.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Every row starts from a connect that works; what differs is what the set answers afterwards.
    cenario("connect " + caso.ip + ":5555 = connected to " + caso.ip + ":5555\n" + caso.cenario);
    // Removing the log makes the commands read below this row's alone. The progress lines aren't
    // cleared, which is why their count is taken next.
    std::filesystem::remove(caminhoCenario.string() + ".registro");
    size_t antes = linhas().size();
    auto tempos = temposDeTeste();
    // Only the wait for permission varies by row; the other times stay as the tests share them.
    tempos.Permissao = caso.permissao;

    auto feito = android::instalarAndroid(caso.ip, "", "", caso.apps, relatar(), tempos);

    // Success becomes an empty string, so one comparison covers both outcomes and a failure prints
    // the actual error text.
    EXPECT_EQ(feito ? std::string() : feito.error().texto, caso.resultado);
    auto todas = linhasLimpas();
    // Unlike the commands, the progress lines must match completely, so a repeated prompt or an
    // extra line fails the row.
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end()), caso.linhas);
    auto comandos = registroLimpo();
    // Order alone is checked here, since other commands may come between; `nunca` covers those
    // that must be absent.
    EXPECT_TRUE(naOrdem(comandos, caso.comandos));
    for (const auto& proibido : caso.nunca) {
      for (const auto& c : comandos) EXPECT_EQ(c.find(proibido), std::string::npos) << c;
    }
    // Whether an app is on the set is asked once, in the same run as its version; after an
    // install, its version alone.
    for (const auto& app : caso.apps) {
      // At most one, not exactly one: a set that never gives permission and an entry with an
      // invalid package are never asked about. The version check after an install runs dumpsys
      // without "pm path", so it doesn't count here.
      EXPECT_LE(std::ranges::count_if(comandos, [&](const std::string& c) { return c.find("pm path " + app.Pacote) != std::string::npos; }), 1)
          << app.Pacote;
    }
    // Holds for every row, including the refused install, the failed download and the permission
    // that never came.
    EXPECT_EQ(arquivosNosDados(), std::vector<std::string>{"platform-tools/adb"}) << "no package file left behind";
  }
}

// Checks that a download already under way doesn't hold back a set that has no need of it.
TEST_F(Instalar, AppEmDiaDesisteDoDownload) {
  auto app = tv();
  // The package is asked for while adb connects; here its body stops after 8 KiB and would never
  // end, so the install returns only because the set's newer version gave the download up.
  const std::string apk = apkFalso("br.com.quorvanos.tv", 12, "1.4.2") + std::string(64 * 1024, 'x');
  // Two pieces of 4096 bytes reach the stop at 8192. The 64 KiB added to the package guarantee
  // that the body is longer than that, so the download can't complete. This replaces the answer
  // that tv() set up under the same path.
  portal.definir("/apk/tv.apk", {.Tipo = "application/vnd.android.package-archive", .Corpo = apk, .Pedaco = 4096,
                                 .ParaApos = 8192});
  // The set has 13 and the catalogue 12, so a newer version on the set also counts as up to date
  // and is not downgraded.
  cenario(
      "connect 127.0.0.51:5555 = already connected to 127.0.0.51:5555\nget-state 127.0.0.51:5555 = device\n"
      "pacote br.com.quorvanos.tv = 13 1.5\n");
  auto feito = android::instalarAndroid("127.0.0.51", "", "", {app}, relatar(), temposDeTeste());
  ASSERT_TRUE(feito) << feito.error().texto;
  // Zero is allowed as well, because the version may be known before the request has reached the
  // portal.
  EXPECT_LE(portal.pedidos("/apk/tv.apk"), 1);
  // The spaces on both sides limit the match to adb's install command, leaving out paths or names
  // that contain the word.
  for (const auto& c : registro()) EXPECT_EQ(c.find(" install "), std::string::npos) << c;
  EXPECT_EQ(arquivosNosDados(), std::vector<std::string>{"platform-tools/adb"}) << "no partial package left behind";
}

// Shows that the download doesn't wait for the user: the package is requested while the set still
// answers unauthorized, and that same download is then installed.
TEST_F(Instalar, PacoteVemEnquantoATVPedePermissao) {
  auto app = tv();
  const std::string conectada = "connect 127.0.0.58:5555 = connected to 127.0.0.58:5555\n";
  // Unauthorized is the only answer, so the install can't get past the permission until the
  // scenario is replaced below.
  cenario(conectada + "get-state 127.0.0.58:5555 = error: device unauthorized.\n");
  Resultado<> feito;
  {
    // The thread writes `feito` by reference, so the block must end, and the thread with it,
    // before the result is read.
    qrv::FioUnido instalar([&] { feito = android::instalarAndroid("127.0.0.58", "", "", {app}, relatar(), temposDeTeste()); });
    // Nobody has allowed debugging yet, and the package is already on its way.
    EXPECT_TRUE(esperarAte([&] { return portal.pedidos("/apk/tv.apk") == 1; }));
    // The same set allows it now: its scenario changes in one rename, its state stays.
    const std::string novo = caminhoCenario.string() + ".novo";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(novo, std::ios::trunc) << conectada << "get-state 127.0.0.58:5555 = device\n";
    // The rename swaps the file in one step, so an adb run that reads the scenario at this moment
    // sees the old one or the new one, never half of it.
    std::filesystem::rename(novo, caminhoCenario);
  }
  ASSERT_TRUE(feito) << feito.error().texto;
  EXPECT_TRUE(naOrdem(registroLimpo(),
                      {"-s 127.0.0.58:5555 shell pm path br.com.quorvanos.tv && dumpsys package br.com.quorvanos.tv",
                       "-s 127.0.0.58:5555 install -r DADOS/tv.apk"}));
  // Exactly one: the package fetched during the wait is the one installed, with no second request.
  EXPECT_EQ(portal.pedidos("/apk/tv.apk"), 1);
  EXPECT_EQ(arquivosNosDados(), std::vector<std::string>{"platform-tools/adb"});
}

// Two installs of one app run side by side and must share a single download, whose file has to
// last until both sets have used it.
TEST_F(Instalar, DuasTVsComOMesmoAppAoMesmoTempo) {
  auto app = tv();
  // A download slow enough (about 2 s) that the second set asks for the package while it runs.
  const std::string apk = apkFalso("br.com.quorvanos.tv", 12, "1.4.2");
  // A piece of size / 16 + 1 bytes splits the body into at most 16 pieces. A package of 1600 bytes
  // goes out in pieces of 101, 16 of them, and 16 pauses of 130 ms make about 2 s.
  portal.definir("/apk/tv.apk", {.Tipo = "application/vnd.android.package-archive", .Corpo = apk,
                                 .Pedaco = apk.size() / 16 + 1, .Pausa = 130ms});
  cenario(
      "connect 127.0.0.52:5555 = connected to 127.0.0.52:5555\nget-state 127.0.0.52:5555 = device\n"
      "connect 127.0.0.53:5555 = connected to 127.0.0.53:5555\nget-state 127.0.0.53:5555 = device\n");
  // One result per thread, so neither install writes where the other does. Both are read only
  // after the block has ended.
  Resultado<> a, b;
  {
    qrv::FioUnido primeira([&] { a = android::instalarAndroid("127.0.0.52", "", "", {app}, relatar(), temposDeTeste()); });
    qrv::FioUnido segunda([&] { b = android::instalarAndroid("127.0.0.53", "", "", {app}, relatar(), temposDeTeste()); });
  }
  ASSERT_TRUE(a) << a.error().texto;
  ASSERT_TRUE(b) << b.error().texto;
  std::vector<std::string> pacotes;
  for (const auto& c : registro()) {
    // The text after the last space is the package path: "install -r /x/tv.apk" gives "/x/tv.apk".
    // The raw log is used so that the real paths are compared.
    if (c.find(" install -r ") != std::string::npos) pacotes.push_back(c.substr(c.rfind(' ') + 1));
  }
  // Stops the test here if an install is absent, since the next check indexes both entries.
  ASSERT_EQ(pacotes.size(), 2u);
  EXPECT_EQ(pacotes[0], pacotes[1]) << "both sets install from the one download";
  // Equal paths alone could still hide a second fetch to the same place, so the portal's own count
  // is checked too.
  EXPECT_EQ(portal.pedidos("/apk/tv.apk"), 1);
  // The shared package must be gone once both installs are over, not merely after the first.
  EXPECT_EQ(arquivosNosDados(), std::vector<std::string>{"platform-tools/adb"});
}

// Calls the step that follows an install directly, with no download or install before it, to cover
// the answers a set may give to appops and dpm.
TEST_F(Instalar, DepoisDeInstalar) {
  const std::string serial = "127.0.0.54:5555";
  // Both permissions are set before the app asks to be device owner, and all three commands are
  // expected even when the last one is refused.
  const std::vector<std::string> pequenos = {"-s " + serial + " shell appops set br.x GET_USAGE_STATS allow",
                                             "-s " + serial + " shell appops set br.x SYSTEM_ALERT_WINDOW allow",
                                             "-s " + serial + " shell dpm set-device-owner br.x/.Dono"};
  // The answer is the same whichever app owns the set.
  const std::string jaDefinido =
      "dpm = Exception occurred while executing 'set-device-owner':\\njava.lang.IllegalStateException: Trying to set "
      "the device owner, but device owner is already set.\n";
  // Who owns the set is asked in two steps: list-owners first, and dumpsys only if that names
  // nobody. So the lists hold four and five commands.
  std::vector<std::string> comListagem = pequenos, comDumpsys = pequenos;
  comListagem.push_back("-s " + serial + " shell dpm list-owners");
  comDumpsys.push_back("-s " + serial + " shell dpm list-owners");
  comDumpsys.push_back("-s " + serial + " shell dumpsys device_policy");
  // The key of the app picks the steps: tv gets one permission, pequenos three commands, and fila
  // nothing at all. A refusal is quoted by its exception line, not by the first line or the whole
  // stack. Refusal over accounts gives advice instead of a quote. For an owner line with
  // "admin=com.empresa.mdm/.Admin", the part before the slash is the package named to the user.
  struct Caso {
    const char* nome;
    std::string chave, cenario;
    std::vector<std::string> linhas, comandos;
  } casos[] = {
      {"tv liberada", "tv", "",
       {"App: liberada a propaganda por cima de outros apps."},
       {"-s " + serial + " shell appops set br.x SYSTEM_ALERT_WINDOW allow"}},
      {"tv recusada cita a linha da exceção", "tv",
       "appops SYSTEM_ALERT_WINDOW = Security exception: uid 2000 does not have android.permission.MANAGE_APP_OPS_MODES."
       "\\njava.lang.SecurityException: uid 2000 does not have android.permission.MANAGE_APP_OPS_MODES.\n",
       {"App: não consegui liberar a propaganda por cima de outros apps (java.lang.SecurityException: uid 2000 does not "
        "have android.permission.MANAGE_APP_OPS_MODES.)."},
       {"-s " + serial + " shell appops set br.x SYSTEM_ALERT_WINDOW allow"}},
      {"tv recusada com a pilha inteira do Android", "tv",
       "appops SYSTEM_ALERT_WINDOW = " + fixtureEscapada("appops_sem_permissao_pilha.txt") + "\n",
       {"App: não consegui liberar a propaganda por cima de outros apps (java.lang.SecurityException: uid 2000 does not "
        "have android.permission.MANAGE_APP_OPS_MODES.)."},
       {"-s " + serial + " shell appops set br.x SYSTEM_ALERT_WINDOW allow"}},
      {"tv sem o pacote", "tv", "appops SYSTEM_ALERT_WINDOW = " + fixtureEscapada("appops_sem_pacote.txt") + "\n",
       {"App: não consegui liberar a propaganda por cima de outros apps (Error: No UID for br.com.quorvanos.tv in user "
        "0)."},
       {"-s " + serial + " shell appops set br.x SYSTEM_ALERT_WINDOW allow"}},
      {"pequenos com conta, pilha inteira", "pequenos", "dpm = " + fixtureEscapada("dpm_contas_pilha.txt") + "\n",
       {"App: proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta "
        "Google e rode o instalador de novo."},
       pequenos},
      {"pequenos em TV já configurada, pilha inteira", "pequenos",
       "dpm = " + fixtureEscapada("dpm_ja_provisionada_pilha.txt") + "\n",
       {"App: proteção parcial (java.lang.IllegalStateException: Trying to set device owner but device "
        "is already provisioned.)."},
       pequenos},
      {"pequenos dono", "pequenos", "", {"App: proteção completa ligada (o app é o dono da TV)."},
       pequenos},
      {"pequenos com conta", "pequenos",
       "dpm = Exception occurred while executing 'set-device-owner':\\njava.lang.IllegalStateException: Not allowed to "
       "set the device owner because there are already some accounts on the device.\n",
       {"App: proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta "
        "Google e rode o instalador de novo."},
       pequenos},
      {"pequenos já dono de uma vez anterior", "pequenos",
       jaDefinido + "dpm list-owners = 1 owner:\\nUser  0: admin=br.x/.Dono,DeviceOwner\n",
       {"App: proteção completa ligada (o app é o dono da TV)."}, comListagem},
      {"outro app é o dono", "pequenos",
       jaDefinido + "dpm list-owners = 1 owner:\\nUser  0: admin=com.empresa.mdm/.Admin,DeviceOwner\n",
       {"App: proteção parcial. Outro app (com.empresa.mdm) já administra esta TV; para a completa, resete a TV e "
        "rode o instalador de novo."},
       comListagem},
      {"TV antiga: o dono vem do dumpsys", "pequenos",
       jaDefinido + "dpm list-owners = Unknown command: list-owners\n"
                    "dumpsys device_policy = Current Device Policy Manager state:\\n  Device Owner: \\n    "
                    "admin=ComponentInfo{br.x/br.x.Dono}\\n    name=\\n    package=br.x\\n    User ID: 0\n",
       {"App: proteção completa ligada (o app é o dono da TV)."}, comDumpsys},
      {"a TV não diz quem é o dono", "pequenos", jaDefinido,
       {"App: proteção parcial (a TV já tem um app como dono e não disse qual)."}, comDumpsys},
      {"pequenos em TV já configurada", "pequenos",
       "dpm = Exception occurred while executing 'set-device-owner':\\njava.lang.IllegalStateException: Trying to set "
       "device owner but device is already provisioned.\n",
       {"App: proteção parcial (java.lang.IllegalStateException: Trying to set device owner but device "
        "is already provisioned.)."},
       pequenos},
      {"outro app: nada", "fila", "", {}, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The connect answer is common to all rows; the rest of the scenario decides how appops, dpm
    // and dumpsys reply.
    cenario("connect " + serial + " = connected to " + serial + "\n" + caso.cenario);
    // The commands under test address the set with -s and never connect by themselves, so the
    // transport has to be there first.
    conectar(serial);
    // Comes after the connect, which would otherwise show up in the exact comparison of commands
    // below.
    std::filesystem::remove(caminhoCenario.string() + ".registro");
    size_t antes = linhas().size();
    // Only the key changes between rows. The name and package are fixed, which is why the lines
    // begin with "App:" and the commands name br.x.
    auto entrada = app(caso.chave, "App", "br.x", 1, "1", "");
    android::depoisDeInstalar(adb(), serial, relatar(), entrada);
    auto todas = linhas();
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end()), caso.linhas);
    // Compared in full, so asking for the owner after a refusal of another kind, or asking dumpsys
    // when list-owners was enough, fails the row.
    EXPECT_EQ(registro(), caso.comandos);
  }
}

// With no adb in the data folder or on the PATH, the tool has to be downloaded. The fake portal
// answers 404 for it, and the install must end there with that error.
TEST_F(Instalar, SemAdbEPortalDaGoogleForaDoArNadaMaisAcontece) {
  std::filesystem::remove(caminhoAdb);
  // Copied into a string before setenv runs, since the pointer getenv returns may no longer be
  // valid once the variable changes.
  std::string caminho = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (casa.caminho() / "vazio").c_str(), 1);
  // The PATH is put back right after this call and before any check, because a failed ASSERT
  // leaves the function at once and later tests would run with the altered one.
  auto feito = android::instalarAndroid("127.0.0.59", "", "", {tv()}, relatar(), temposDeTeste());
  ::setenv("PATH", caminho.c_str(), 1);
  ASSERT_FALSE(feito);
  EXPECT_EQ(feito.error().texto, portal.endereco() + kCaminhoDoPlatformTools + " respondeu 404")
      << "the download helper's error, unchanged";
  // The download notice is the sole line, so the run ended before it announced a connection to the
  // set.
  EXPECT_EQ(linhas(), std::vector<std::string>{"Baixando a ferramenta ADB do Google (só na primeira vez, uns 15 MB)..."});
  // An empty log confirms that no adb command was run, not even the start of the server.
  EXPECT_TRUE(registro().empty());
}
