#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "base/texto.h"
#include "lg/ssh.h"
#include "portal/catalogo.h"

// Installing or updating one catalogue app on an LG set in developer mode.
namespace qrv::lg {

inline constexpr std::chrono::milliseconds kLimiteInstalacao = std::chrono::seconds(180);
inline constexpr const char* kDemorou = "a TV demorou demais para instalar";

// The limits a test may shorten.
struct ajustesLG {
  std::chrono::milliseconds Instalacao = kLimiteInstalacao;
  std::chrono::milliseconds Chave = kLimiteChave;
  LimitesSSH SSH;
};

// Called once per app; the error's text is reported behind the app's Nome. Callable as a job:
// `relatar` receives each progress line. The set's session is renewed and the renewal scheduled
// by concluirLG (lg/renovar.h), once after a request's last app.
Resultado<> instalarLG(const std::string& ip, const std::string& senha,
                       const std::function<void(const std::string&)>& relatar, const portal::appDaTV& app,
                       const ajustesLG& ajustes = {});

// The packages in the set's developer apps folder at the last connection of an install to `ip`,
// taken once: nothing when no install has looked since (or the folder could not be read).
std::optional<std::vector<std::string>> tomarAppsVistosNaLG(const std::string& ip);

// The version in the installed app's appinfo.json; empty when absent or unreadable.
std::string versaoNaLG(ConexaoLG& conexao, const std::string& aplicativo);

struct saidaDaInstalacao {
  std::string Saida;
  Resultado<> Desfecho;
};

// Asks the set's install service to install the uploaded package and reads its answers until a
// verdict, the end of the output or the time limit.
saidaDaInstalacao instalarIpk(ConexaoLG& conexao, const std::string& luna, const std::string& modo,
                              const std::string& remoto, std::chrono::milliseconds limite = kLimiteInstalacao);

// The judgement of the install service's output: a line that ends the wait well (installed, or a
// shell without the client), a line that refuses, and the reason to quote for a refusal.
bool sucessoOuSemCliente(std::string_view linha);
bool recusa(std::string_view linha);
std::string motivoDaRecusa(const std::string& saida);

// Shared with the other installers.
using qrv::ultimaLinha;

}  // namespace qrv::lg
