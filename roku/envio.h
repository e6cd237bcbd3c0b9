#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "roku/resposta.h"

// Uploading a package to a Roku's developer installer (port 80, HTTP Digest as "rokudev").
// Stateless; safe from any thread.
namespace qrv::roku {

inline constexpr std::chrono::milliseconds kLimiteEnvio = std::chrono::seconds(180);
inline constexpr size_t kTetoPagina = 512 * 1024;
inline constexpr std::string_view kCaminhoInstalador = "/plugin_install";

// POST the package file to http://<ip>/plugin_install as "Replace", once: an empty POST first
// fetches the Digest challenge, and the package goes with the answer to it (or unauthorised, to a
// set that asks for no password); when the set refuses the Replace for a reason that is not the
// package's (or answers it with an error status and no message), the same upload once more as
// "Install".
// The file is read from disk for each upload. Errors, each a sentence for the user: port 80
// refused ("…o modo desenvolvedor está ligado?"), no answer in time ("a Roku não respondeu a
// tempo…"), a wrong password, a set that must check for a software update first, an error status
// without a message ("a TV respondeu %d"). A refusal on the page is no error: it is the result's
// Recusa.
Resultado<respostaDoInstalador> enviarZipRoku(const std::string& ip, const std::string& senha,
                                              const std::filesystem::path& pacote,
                                              std::chrono::milliseconds limite = kLimiteEnvio);

}  // namespace qrv::roku
