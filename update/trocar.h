#pragma once

#include <chrono>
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

// The program's first line on standard output once its page is being served. The old copy waits
// for the new one's before it lets go of itself.
inline constexpr std::string_view kLinhaDeInicio = "Instalador das Plataformas em TV dos Quorvanos aberto em";
// The switch that makes the program print its version and end, touching nothing.
inline constexpr std::string_view kOpcaoVersao = "--versao";

// How long the new copy may take to answer its version, and to print its start line.
inline constexpr std::chrono::milliseconds kLimiteDaVersao{10000};
inline constexpr std::chrono::milliseconds kLimiteDoInicio{15000};

struct Limites {
  std::chrono::milliseconds Versao = kLimiteDaVersao;
  std::chrono::milliseconds Inicio = kLimiteDoInicio;
};

// The unit that holds the running executable: the bundle on macOS, the installed folder on Linux.
// An error with the sentence that tells the user where to put the program when there is none.
Resultado<std::filesystem::path> unidadeDoPrograma(const std::filesystem::path& executavel, bool mac);

// The two ways, callable on any system (each runs only its own system's tools, found on the
// search path). `executavel` is the running program with links resolved; `dados` the data folder.
// The archive is unpacked beside the unit, the new copy must answer its version (newer than this
// one's) before anything moves, the two units trade places, and the old one is kept until the new
// one has printed its start line; if it does not in time, the old one is put back. The archive is
// removed whatever the outcome once the program's place is known.
Resultado<> trocarNoMac(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                        const std::filesystem::path& dados, const Limites& limites = {});
Resultado<> trocarNoLinux(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                          const std::filesystem::path& dados, const Limites& limites = {});

// At start: a program running from "<unit>.velho" while "<unit>" is missing was left there by an
// update cut off between its two renames; it moves itself back. Answers whether it did.
bool recuperarUnidade(const std::filesystem::path& executavel);

// Whether the dotted version `baixada` ("2.0", "1.10") is newer than `atual`, part by part as
// numbers; a text that is not such a version is never newer.
bool maisNova(std::string_view baixada, std::string_view atual);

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
