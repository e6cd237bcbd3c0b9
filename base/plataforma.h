#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/erro.h"

// Everything that differs between macOS and the other systems lives behind these functions.
namespace qrv::plataforma {

// Once at start: ignore SIGPIPE (a write to a closed socket must not kill us), raise the soft
// open-file limit to the hard one (the sweep keeps hundreds of sockets in flight), and keep the
// allocator from holding memory per thread.
void prepararProcesso();

// macOS: ~/Library/Application Support/QuorvanosTV; elsewhere $XDG_DATA_HOME/QuorvanosTV,
// by default ~/.local/share/QuorvanosTV. Only the path: nothing is created.
std::filesystem::path pastaDeDados();

// Creates the data folder and its parents (rwxr-xr-x) when missing, and returns it; an existing
// folder keeps its mode.
Resultado<std::filesystem::path> garantirPastaDeDados();

// The running executable, symbolic links resolved.
Resultado<std::filesystem::path> executavel();

// The folder of the OpenSSL provider modules bundled with the program ("legacy" among them), when
// `executavel` is an app bundle's inner executable and the folder exists:
// ".../Contents/MacOS/quorvanos-tv" gives ".../Contents/Frameworks/ossl-modules". None otherwise,
// and OpenSSL then looks where it was built to look.
std::optional<std::filesystem::path> modulosDoOpenSSL(const std::filesystem::path& executavel);

// Opens the address (a page's, or a file's that leads to one) in a browser app window (no tabs,
// no address bar) when a known browser is installed, else in the default browser. Failures are
// silent. QRV_NAVEGADOR set to "nenhum" opens nothing (tests, headless runs); any other value
// names a browser command to try first.
void abrirNavegador(const std::string& endereco);

// Runs for ever on the calling thread, the main one. On macOS it answers the system's request to
// show the running app again (the "reopen" Apple event that LaunchServices sends when the user
// opens the app while it runs, instead of starting a second copy) by calling `reabrir` on that
// thread; elsewhere it only waits.
[[noreturn]] void atenderReaberturas(std::function<void()> reabrir);

// Whether this build runs on macOS. Callers that keep both ways as plain functions pick one with
// it, so that the macOS way can be exercised on Linux with stand-in tools.
bool noMac();

// A steady clock that stops while the computer sleeps, for idle times: a nap with the lid
// closed is no silence of the page. macOS's steady_clock counts time asleep, so there it is
// CLOCK_UPTIME_RAW; on Linux CLOCK_MONOTONIC, which already stops.
struct RelogioAcordado {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<RelogioAcordado>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Hands memory the allocator keeps free back to the system. Each connection thread leaves a
// pool of freed memory behind that the allocator would otherwise hold until the program ends.
void devolverMemoriaLivre();

// Swaps two paths on the same file system in one step, so that each always names one of the two
// (each system's exchanging rename, in plataforma.cpp). Answers false when
// the system or the file system cannot exchange, so the caller may fall back to two renames.
Resultado<bool> trocarDeLugar(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a file's content to the disk itself, as a power cut needs: on macOS fsync reaches only
// the drive's cache. False, with errno set, when it could not.
bool gravarNoDisco(int fd);

// In a freshly forked child, before exec: closes every descriptor above 2. Async-signal-safe.
void fecharDescritoresHerdados();

}  // namespace qrv::plataforma
