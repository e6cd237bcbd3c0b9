#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/erro.h"

// A Roku driven through its External Control Protocol on port 8060: key presses, the walk to the
// developer-mode screen, the sideloaded app's version and its launch. Every call makes its own
// client and keeps no state; safe from any thread.
namespace qrv::roku {

inline constexpr int kPortaECP = 8060;
inline constexpr std::chrono::milliseconds kLimiteTecla{3000};
inline constexpr std::chrono::milliseconds kPausaEntreTeclas{400};
inline constexpr std::chrono::milliseconds kLimiteApps{3000};
inline constexpr size_t kTetoApps = 256 * 1024;
inline constexpr std::chrono::milliseconds kLimiteAbrir{4000};

// Home 3x, Up 2x, Right Left Right Left Right: the remote's way to the developer-mode screen.
inline constexpr std::string_view kSequenciaDoModoDesenvolvedor[] = {"Home", "Home", "Home",  "Up",   "Up",
                                                                     "Right", "Left", "Right", "Left", "Right"};

// Waits the given time; tests replace it to keep the sequence fast and to count the pauses.
using Esperar = std::function<void(std::chrono::milliseconds)>;
void dormir(std::chrono::milliseconds tempo);

// POST /keypress/<tecla>. Errors: the transport's text, or "a TV recusou a tecla (%d)" for a
// status of 300 or above.
Resultado<> teclaNaRoku(const std::string& ip, std::string_view tecla, std::chrono::milliseconds limite = kLimiteTecla);

// The ten keys in order, each followed by a pause; the first refused key stops the sequence and
// its error is returned.
Resultado<> abrirModoDesenvolvedorRoku(const std::string& ip, const Esperar& esperar = dormir,
                                       std::chrono::milliseconds limite = kLimiteTecla);

// The version of this publisher's sideloaded app, from GET /query/apps; empty when the set does
// not answer or carries no such app.
std::string versaoNaRoku(const std::string& ip, std::chrono::milliseconds limite = kLimiteApps);

// The same reading over an apps list already fetched.
std::string versaoNaLista(std::string_view apps);

// POST /launch/dev; whatever happens is ignored.
void teclaOuAbrir(const std::string& ip, std::chrono::milliseconds limite = kLimiteAbrir);

// Whether the text is a dotted-decimal IPv4 address, the only form that may go into a URL.
bool enderecoValido(const std::string& ip);

}  // namespace qrv::roku
