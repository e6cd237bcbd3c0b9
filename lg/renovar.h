#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
inline constexpr std::chrono::milliseconds kLimiteRenovacao = std::chrono::seconds(20);
inline constexpr size_t kTetoRenovacao = 2048;
inline constexpr const char* kLogDaRenovacao = "renovacao.log";
// A token that is no printable ASCII: refused, never stored nor sent.
inline constexpr const char* kTokenIlegivel =
    "Atenção: a TV mandou um código de sessão do Modo Desenvolvedor que não dá para usar, então a renovação "
    "automática não foi ligada. Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";

using Relato = std::function<void(const std::string& linha)>;

// The session service's base address.
std::string sessaoLG();

// Renews every stored set, one request each, and appends one line per set to the renewal log.
// `arquivoCA` trusts another certificate authority (tests).
void renovarLG(const std::string& arquivoCA = "");

// Opens the app, reads the set's session token, stores it, renews at once and schedules the
// renewal. Always succeeds.
Resultado<> abrirERenovarLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                            const std::string& aplicativo, const Relato& relatar, const std::string& arquivoCA = "");

}  // namespace qrv::lg
