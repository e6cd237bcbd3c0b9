#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"

// Swapping the installed program for the one in a downloaded archive, and starting the new copy.
namespace qrv::update {

// What the archive holds at its top level: the macOS bundle, or the folder the Linux install lays out.
inline constexpr std::string_view kNomeDoApp = "Quorvanos na TV.app";
inline constexpr std::string_view kNomeDaPastaLinux = "quorvanos-tv";
// The install recipe leaves this file at the top of the Linux folder; it is how an installed copy
// tells its folder apart from a build tree.
inline constexpr std::string_view kMarcaDaInstalacao = "quorvanos-tv.instalacao";

// The platform's way, for the running executable and the data folder. The archive is removed
// whatever the outcome once the program's place is known.
Resultado<> trocarPrograma(const std::filesystem::path& zip);

// The two ways, callable on any system (each runs only its own system's tools, found on the
// search path). `executavel` is the running program with links resolved; `dados` the data folder.
Resultado<> trocarNoMac(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                        const std::filesystem::path& dados);
Resultado<> trocarNoLinux(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                          const std::filesystem::path& dados);

// The bundle that holds the executable: the first folder up whose name ends in ".app". Nothing
// when there is none or when macOS runs it from a translocated copy.
std::optional<std::filesystem::path> pacoteDoMac(const std::filesystem::path& executavel);

// The installed folder that holds the executable: the first folder up with the install mark.
std::optional<std::filesystem::path> pastaInstalada(const std::filesystem::path& executavel);

// What "codesign -dv --verbose=2" says of a bundle: signed with a Developer ID, and by which team.
struct assinatura {
  bool DeveloperID = false;
  std::string Equipe;
};
assinatura lerAssinatura(std::string_view texto);

}  // namespace qrv::update
