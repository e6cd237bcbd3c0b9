#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/erro.h"

// A new build's version, asked of it before anything moves.
namespace qrv::update {

// The switch that makes the program print its version and end, touching nothing.
inline constexpr std::string_view kOpcaoVersao = "--versao";
// How long the new copy may take to answer it.
inline constexpr std::chrono::milliseconds kLimiteDaVersao{10000};

// Whether the dotted version `baixada` ("2.0", "1.10") is newer than `atual`, part by part as
// numbers; a text that is not such a version is never newer.
bool maisNova(std::string_view baixada, std::string_view atual);

// Runs the new copy with the version switch, with a home of its own in the data folder `dados` so
// it cannot touch the user's files: a build that cannot start here, that does not answer in
// time or that is not newer than this one is refused, with the sentence the user reads.
Resultado<> provarVersao(const std::filesystem::path& programa, const std::filesystem::path& dados,
                         std::chrono::milliseconds limite = kLimiteDaVersao);

}  // namespace qrv::update
