#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// One run per user: a second start while one runs shows that run's page instead of serving
// another. The running one keeps its page address in a file of the data folder that only the
// user can read, as the address holds the page's secret.
namespace qrv::shell {

inline constexpr const char* kArquivoDaInstancia = "instancia";
// Held by a start from looking for a running copy until its own address is recorded.
inline constexpr const char* kTravaDoInicio = "instancia.trava";
constexpr std::chrono::milliseconds kLimiteDaInstancia{3000};

// Records this run's page address (mode 0600) in `pasta`. A failure only costs the second start
// its shortcut, so it is not reported.
void registrarInstancia(const std::string& endereco, const std::filesystem::path& pasta);

// The recorded page address, when a run answers there within the limit with the page itself;
// none for a missing file, a left-over one (the exits leave it behind) or one that is not such an
// address.
std::optional<std::string> instanciaQueResponde(const std::filesystem::path& pasta,
                                                std::chrono::milliseconds limite = kLimiteDaInstancia);

}  // namespace qrv::shell
