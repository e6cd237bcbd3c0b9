#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "lg/agendar.h"
#include "lg/ssh.h"
#include "lg/tokens.h"

// Keeping LG developer mode from expiring: the sets' session tokens (lg/tokens.h), their renewal
// through LG's session service, and the schedule that runs the renewal mode (lg/agendar.h).
namespace qrv::lg {

// LG's developer-mode session service; QRV_SESSAO_LG (scheme, host and port) replaces it.
inline constexpr const char* kSessaoLGPadrao = "https://developer.lge.com";
inline constexpr const char* kCaminhoSessao = "/secure/ResetDevModeSession.dev";
// The same token asks how long the session has left ("errorMsg": "999:58:40").
inline constexpr const char* kCaminhoTempoRestante = "/secure/CheckDevModeSession.dev";
inline constexpr std::chrono::milliseconds kLimiteRenovacao = std::chrono::seconds(20);
// The renewal an install waits for before its last line: the timer retries a slow one.
inline constexpr std::chrono::milliseconds kLimiteRenovacaoDaInstalacao = std::chrono::seconds(5);
inline constexpr size_t kTetoRenovacao = 2048;
inline constexpr const char* kLogDaRenovacao = "renovacao.log";
inline constexpr const char* kAppDeveloperMode = "com.palmdts.devmode";
// Below this the user is told to come back before developer mode lapses.
inline constexpr std::chrono::hours kPoucoTempo = std::chrono::days(7);
// A token that is no printable ASCII: refused, never stored nor sent.
inline constexpr const char* kTokenIlegivel =
    "Atenção: a TV mandou um código de sessão do Modo Desenvolvedor que não dá para usar, então a renovação "
    "automática não foi ligada. Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";

using Relato = std::function<void(const std::string& linha)>;

// The session service's base address.
std::string sessaoLG();

// The time left in a session as the service writes it in "errorMsg": hours, minutes and seconds
// ("999:58:40"); none for any other answer.
std::optional<std::chrono::seconds> lerTempoRestante(std::string_view corpo);

// What the session service last said of a set's time left in this process, and when it said it.
struct TempoRestante {
  std::chrono::seconds Resta;
  std::chrono::system_clock::time_point Quando;
};
std::optional<TempoRestante> tempoRestanteDaLG(const std::string& ip);

// Renews every stored set, one request each, asks each one's time left, and appends a line per
// request to the renewal log (created rw-------, the token never in it). `aoSaberTempo` gets each
// time left the service gave, on the calling thread, as it comes.
// `arquivoCA` trusts another certificate authority (tests).
using AoSaberTempo = std::function<void(const std::string& ip, const TempoRestante& tempo)>;
void renovarLG(const std::string& arquivoCA = "", const AoSaberTempo& aoSaberTempo = {});

// While connected, at every install: extends developer mode on the set itself (the Developer Mode
// app's own "Extend"), opens our app, reads the set's session token and stores it. Always
// succeeds; what could not be done is said in a line. The token waits for concluirLG.
Resultado<> abrirEGuardarTokenLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                                 const std::string& aplicativo, const Relato& relatar);

// Once per install request on a set, after its last app: renews that set alone with the token its
// install read (kLimiteRenovacaoDaInstalacao), says plainly when that failed, tells its time left
// (warning below kPoucoTempo), and schedules the renewal once. The other stored sets are left to
// the schedule. Nothing to do when no install of the request read a token.
void concluirLG(const std::string& ip, const Relato& relatar, const std::string& arquivoCA = "");

// Both, for a caller with one app: abrirEGuardarTokenLG, then concluirLG.
Resultado<> abrirERenovarLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                            const std::string& aplicativo, const Relato& relatar, const std::string& arquivoCA = "");

}  // namespace qrv::lg
