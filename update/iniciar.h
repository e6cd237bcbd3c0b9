#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Starting the new copy after the swap, and the handover between the two copies.
namespace qrv::update {

// The program's first line on standard output once its page is being served. The old copy waits
// for the new one's before it lets go of itself.
inline constexpr std::string_view kLinhaDeInicio = "Instalador das Plataformas em TV dos Quorvanos aberto em";
// How long the new copy may take to print its start line.
inline constexpr std::chrono::milliseconds kLimiteDoInicio{15000};
// The switch, followed by a file's path, that tells a copy it was started by an update. Before it
// serves it must take that file (`aceitarTroca`); the old copy takes it back when it gives up.
inline constexpr std::string_view kOpcaoDepoisDaTroca = "--depois-da-troca";

// Starts the new copy with `comando(marca)` (the command given the handover file to pass on) and
// waits up to `limite` for its start line, which reaches the file `inicio` (the command writes
// its output there itself when `saidaPeloComando`, as macOS's `open --stdout` does). Answers
// whether the new copy took over. When it did not, it will never serve: the handover is withdrawn
// before the answer, and the process started is ended (on macOS `open` hands back no process of
// the app; there the withdrawn handover alone keeps a late copy from serving).
bool iniciarCopiaNova(const std::function<std::vector<std::string>(const std::filesystem::path& marca)>& comando,
                      bool saidaPeloComando, const std::filesystem::path& inicio, const std::filesystem::path& dados,
                      std::chrono::milliseconds limite = kLimiteDoInicio);

// The new copy's side, before it serves: takes the handover file, which must be the one an update
// makes in the data folder `dados` (the switch deletes nothing else). False when the old copy has
// already given up on this one, which must then end without serving, or for any other file.
bool aceitarTroca(const std::filesystem::path& marca, const std::filesystem::path& dados);

// Whether this process took over from an older copy (`aceitarTroca` succeeded).
bool veioDeUmaTroca();

// macOS ties the local-network permission to the executable's build identity, new with every
// update, so it may ask again and deny the first search while its alert is up. After taking over
// on macOS (`mac`), the sentence that says so, the first time it is asked for; empty afterwards,
// and always elsewhere.
std::string avisoDaRedeLocal(bool mac);

}  // namespace qrv::update
