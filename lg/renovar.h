#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "lg/ssh.h"

// Keeping LG developer mode from expiring: the sets' session tokens in "lg.json", their renewal
// through LG's session service, and the schedule that runs the renewal mode.
namespace qrv::lg {

// LG's developer-mode session service; QRV_SESSAO_LG (scheme, host and port) replaces it.
inline constexpr const char* kSessaoLGPadrao = "https://developer.lge.com";
inline constexpr const char* kCaminhoSessao = "/secure/ResetDevModeSession.dev";
inline constexpr std::chrono::milliseconds kLimiteRenovacao = std::chrono::seconds(20);
inline constexpr size_t kTetoRenovacao = 2048;
inline constexpr const char* kRotulo = "br.com.bravelume.tv.renovar";
inline constexpr const char* kCopiaDoPrograma = "quorvanos-na-tv";
inline constexpr const char* kLogDaRenovacao = "renovacao.log";

using Relato = std::function<void(const std::string& linha)>;

// The session service's base address.
std::string sessaoLG();

std::filesystem::path arquivoDosTokens();

// The set address to token members of the tokens file's text; members that are not texts are left
// out, and a text that is not a JSON object gives none.
std::map<std::string, std::string> lerTokensDoTexto(std::string_view texto);

// Adds or replaces one set's token. Stores take turns within the process and across processes,
// and the file is replaced by a rename, so no store loses another's member and no reader sees
// half a file. Failures are silent.
void guardarTokenDaLG(const std::string& ip, const std::string& token);

// Renews every stored set, one request each, and appends one line per set to the renewal log.
// `arquivoCA` trusts another certificate authority (tests).
void renovarLG(const std::string& arquivoCA = "");

// Opens the app, reads the set's session token, stores it, renews at once and schedules the
// renewal. Always succeeds.
Resultado<> abrirERenovarLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                            const std::string& aplicativo, const Relato& relatar, const std::string& arquivoCA = "");

// Installs the renewal copy of the program and the schedule that runs it with "--renovar-lg":
// a launch agent on macOS, a systemd user timer elsewhere.
Resultado<> agendarRenovacao();

// The parts of agendarRenovacao, for the tests of both systems.
Resultado<std::filesystem::path> instalarCopia();
std::string textoDoAgente(const std::filesystem::path& copia);
Resultado<> agendarNoMac(const std::filesystem::path& copia, const std::filesystem::path& casa);
Resultado<> agendarNoLinux(const std::filesystem::path& copia, const std::filesystem::path& pastaDeUnidades);

}  // namespace qrv::lg
