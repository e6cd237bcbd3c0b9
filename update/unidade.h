#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/erro.h"

// Where the running program lives: the unit the self-update replaces whole.
namespace qrv::update {

// What the archive holds at its top level: the macOS bundle, or the folder the Linux install lays out.
inline constexpr std::string_view kNomeDoApp = "Quorvanos na TV.app";
inline constexpr std::string_view kNomeDaPastaLinux = "quorvanos-tv";
// The install recipe leaves this file at the top of the Linux folder; it is how an installed copy
// tells its folder apart from a build tree.
inline constexpr std::string_view kMarcaDaInstalacao = "quorvanos-tv.instalacao";
// The old unit's name beside the new one ("<unit>.velho") while a swap is under way: the swap
// gives it and the start-up recovery looks for it.
inline constexpr std::string_view kVelho = ".velho";

// The unit that holds the running executable: the bundle on macOS, the installed folder on Linux.
// An error with the sentence that tells the user where to put the program when there is none.
Resultado<std::filesystem::path> unidadeDoPrograma(const std::filesystem::path& executavel, bool mac);

// Whether this user may replace the unit: write access to it and to the folder that holds it.
// An error with the sentence that says where the user can put the program instead.
Resultado<> podeTrocar(const std::filesystem::path& unidade, bool mac);

// The bundle that holds the executable: the first folder up whose name ends in ".app". Nothing
// when there is none or when macOS runs it from a translocated copy.
std::optional<std::filesystem::path> pacoteDoMac(const std::filesystem::path& executavel);

// The installed folder that holds the executable: the first folder up with the install mark.
std::optional<std::filesystem::path> pastaInstalada(const std::filesystem::path& executavel);

// At start: a program running from "<unit>.velho" while "<unit>" is missing was left there by an
// update cut off between its two renames; it moves itself back. Answers whether it did.
bool recuperarUnidade(const std::filesystem::path& executavel);

}  // namespace qrv::update
