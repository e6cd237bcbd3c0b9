#pragma once

#include <string>
#include <string_view>

// Where Google's Android SDK repository lives, and the platform-tools package on it.
namespace qrv::android {

// Compiled-in base address; QRV_REPOSITORIO_ANDROID (when set and non-empty) replaces it, for
// tests and staging.
inline constexpr std::string_view kRepositorioPadrao = "https://dl.google.com";
inline constexpr std::string_view kCaminhoPlatformTools = "/android/repository/platform-tools-latest-";

// The word of the running system in the package's name: "darwin" on macOS, "linux" elsewhere.
std::string_view palavraDoSistema();

// The package's address, the setting read at every call.
std::string enderecoDoPlatformTools();

}  // namespace qrv::android
