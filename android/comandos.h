#pragma once

#include <string>
#include <string_view>
#include <vector>

// The argument lists passed to adb, all in one place. Commands for one television start with
// "-s" and its serial (address:port, as the connect step succeeded).
namespace qrv::android {

// The app operations granted after an install.
inline constexpr std::string_view kSobreposicao = "SYSTEM_ALERT_WINDOW";
inline constexpr std::string_view kEstatisticasDeUso = "GET_USAGE_STATS";
// Launcher categories tried in this order when opening an app.
inline constexpr std::string_view kCategoriaLeanback = "android.intent.category.LEANBACK_LAUNCHER";
inline constexpr std::string_view kCategoriaLauncher = "android.intent.category.LAUNCHER";

using Argumentos = std::vector<std::string>;

Argumentos argsIniciar();
Argumentos argsVersao();
Argumentos argsConectar(const std::string& alvo);
Argumentos argsParear(const std::string& alvo, const std::string& codigo);
Argumentos argsServicosMdns();
Argumentos argsEstado(const std::string& serial);
Argumentos argsCaminhoDoPacote(const std::string& serial, const std::string& pacote);
Argumentos argsDadosDoPacote(const std::string& serial, const std::string& pacote);
Argumentos argsInstalar(const std::string& serial, const std::string& apk);
Argumentos argsPermitir(const std::string& serial, const std::string& pacote, std::string_view operacao);
Argumentos argsDono(const std::string& serial, const std::string& pacote);
Argumentos argsAbrir(const std::string& serial, const std::string& pacote, std::string_view categoria);

}  // namespace qrv::android
