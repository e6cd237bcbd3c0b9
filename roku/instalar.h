#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/erro.h"
#include "base/relatar.h"
#include "roku/controle.h"
#include "roku/envio.h"

// Installing or updating the publisher's app on one Roku set as its sideloaded developer app.
namespace qrv::roku {

// A Roku package is a few MiB; the download stops well before the general limit, which is sized
// for the other platforms' packages.
inline constexpr std::uint64_t kMaiorPacoteRoku = std::uint64_t{64} << 20;

using qrv::Relatar;

// Waits and limits of the steps; tests shorten them.
struct ajustesDaInstalacao {
  Esperar esperar = dormir;  // the pauses between the developer-mode keys
  std::chrono::milliseconds limiteEnvio = kLimiteEnvio;
  std::string nome = "Quorvanos na TV";  // the catalogue's name of the app, which opens its lines
};

// Checks the set, walks the user into developer mode when it is off, compares the installed
// version with the portal's, downloads the package into the data folder, uploads it with the
// developer password and starts the app. Runs on the calling thread; the password is used only
// for the upload's Digest answer.
Resultado<> instalarRoku(const std::string& ip, const std::string& senha, const Relatar& relatar,
                         const ajustesDaInstalacao& ajustes = {});

}  // namespace qrv::roku
