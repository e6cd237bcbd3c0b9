#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The adb runs of the installer, all in one place: each one's arguments, the step it serves (named
// in the message when it runs out of time) and the kind of limit it gets. Every run talks to our
// own adb server port; commands for one television carry "-s" and its serial (address:port, as
// the connect step succeeded).
namespace qrv::android {

// The port of our adb server. adb's default, 5037, is shared with every other adb on the computer,
// and one of another version kills the server it finds there ("adb server version (…) doesn't
// match this client (…); killing..."), dropping whatever transport it held. `-P` is used rather
// than ANDROID_ADB_SERVER_PORT because adb then ignores the port variables of the environment (a
// user's ADB_SERVER_SOCKET among them). Fixed, so that every task and every run of the program
// share one server and the transports it remembers.
inline constexpr int kPortaDoServidor = 15037;

// adb still reads the server's host from the environment with -P given: a user's
// ANDROID_ADB_SERVER_ADDRESS would send every run, a pairing code among them, to another
// computer. Every run names the local host instead (adb takes only "localhost" as local).
inline constexpr const char* kServidorNestaMaquina = "ANDROID_ADB_SERVER_ADDRESS=localhost";

// The app operations granted after an install.
inline constexpr std::string_view kSobreposicao = "SYSTEM_ALERT_WINDOW";
inline constexpr std::string_view kEstatisticasDeUso = "GET_USAGE_STATS";
// Launcher categories tried in this order when opening an app.
inline constexpr std::string_view kCategoriaLeanback = "android.intent.category.LEANBACK_LAUNCHER";
inline constexpr std::string_view kCategoriaLauncher = "android.intent.category.LAUNCHER";

using Argumentos = std::vector<std::string>;

// Which of the limits of Tempos a run gets.
enum class Limite {
  Conexao,     // one connect attempt
  Servidor,    // a step the adb server answers itself
  NaTV,        // a command run on the set
  Instalacao,  // sending and installing a package
  Versao,      // `adb version`
};

struct Comando {
  Argumentos Args;          // as passed to the tool, "-P" and the port first
  std::string_view Passo;   // completes "ao ...": "iniciar o servidor do adb"
  Limite Prazo;
  // The tool's standard input, when it must get one: what no other local user may read in the
  // arguments (the pairing code).
  std::optional<std::string> Entrada = std::nullopt;
};

Comando cmdVersao();
Comando cmdIniciar();
Comando cmdConectar(const std::string& alvo);
// The reconnect of the permission wait: a connect with the server's limit, not an attempt's.
Comando cmdReconectar(const std::string& serial);
Comando cmdDesconectar(const std::string& alvo);
Comando cmdParear(const std::string& alvo, const std::string& codigo);
Comando cmdServicosMdns();
Comando cmdEstado(const std::string& serial);
// What the set calls itself (`getprop ro.serialno`): the same across addresses and ports.
Comando cmdNumeroDeSerie(const std::string& serial);
// `pm path`, then `dumpsys package` only where the first found it, in one run: the answer begins
// with pm path's lines. dumpsys alone would also list a package removed for the set's user but
// kept for another (or with its data kept), which pm path rightly does not.
Comando cmdPacoteNaTV(const std::string& serial, const std::string& pacote);
Comando cmdDadosDoPacote(const std::string& serial, const std::string& pacote);
Comando cmdInstalar(const std::string& serial, const std::string& apk);
Comando cmdPermitir(const std::string& serial, const std::string& pacote, std::string_view operacao);
Comando cmdDono(const std::string& serial, const std::string& pacote);
// Who owns the set: `dpm list-owners` where the set has it, `dumpsys device_policy` on older ones.
Comando cmdListarDonos(const std::string& serial);
Comando cmdEstadoDasPoliticas(const std::string& serial);
Comando cmdAbrir(const std::string& serial, const std::string& pacote, std::string_view categoria);

}  // namespace qrv::android
