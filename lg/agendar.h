#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"

// The schedule that runs the program's renewal mode ("--renovar-lg") every 6 hours: a copy of the
// program in the data folder, and a launch agent on macOS or a systemd user timer elsewhere.
namespace qrv::lg {

inline constexpr const char* kRotulo = "br.com.bravelume.tv.renovar";
inline constexpr const char* kCopiaDoPrograma = "quorvanos-na-tv";

// Installs the renewal copy and the schedule, one scheduling at a time within the process and
// across processes. The platform layer says which system this is.
Resultado<> agendarRenovacao();

// The parts of agendarRenovacao, for the tests of both systems.

// The bundle that holds `programa` when it is a bundle's inner executable
// ("…/Contents/MacOS/quorvanos-tv"); none otherwise.
std::optional<std::filesystem::path> pacoteDoPrograma(const std::filesystem::path& programa);

// Makes the renewal copy of `programa` in the data folder and answers the program the schedule
// runs. On macOS a program inside a bundle finds its libraries through the bundle
// ("@executable_path/../Frameworks"): the whole bundle is copied with "ditto" into
// "quorvanos-na-tv", and its inner executable runs. Elsewhere, and for a program outside a bundle,
// the executable alone becomes "quorvanos-na-tv" (rwxr-xr-x). The copy is made under a unique
// temporary name and renamed into place, so the schedule never starts a half-made copy; a program
// already running from the copy, or an executable copy that already is the program, is not copied.
// Callers hold the scheduling lock.
Resultado<std::filesystem::path> instalarCopia(const std::filesystem::path& programa, bool mac);

// The launch agent's property list, the program's path escaped for XML.
std::string textoDoAgente(const std::filesystem::path& programa);

// The systemd service and timer. `dados` is XDG_DATA_HOME when the program runs with it set, so
// that the timer renews the data folder the installer wrote.
std::string textoDoServico(const std::filesystem::path& programa, const std::optional<std::filesystem::path>& dados);
std::string textoDoTimer();

Resultado<> agendarNoMac(const std::filesystem::path& programa, const std::filesystem::path& casa);
// Writes the service and the timer where their text changed, then has systemd reload and start
// the timer. agendarRenovacao runs the systemctl part after leaving the scheduling lock.
Resultado<> agendarNoLinux(const std::filesystem::path& programa, const std::filesystem::path& pastaDeUnidades,
                           const std::optional<std::filesystem::path>& dados = std::nullopt);

}  // namespace qrv::lg
