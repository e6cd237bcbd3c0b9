#pragma once

#include <cstdint>
#include <filesystem>

#include "base/erro.h"

namespace qrv::update {

// A new build is a few tens of MB; far more than this is a broken or hostile archive.
inline constexpr std::uintmax_t kTamanhoMaximoDesempacotado = std::uintmax_t{1} << 30;

// Unpacks a zip archive into `destino` (created when missing). Folders, regular files and symbolic
// links are written; a name that is absolute or has a ".." part, a link whose target leaves the
// folder, a hard link or any other kind of entry refuses the whole archive, as does content beyond
// `limite` bytes. Executable bits are kept, set-id bits never. What was written before a refusal
// stays; the caller empties the folder before the next attempt.
Resultado<> desempacotarZip(const std::filesystem::path& zip, const std::filesystem::path& destino,
                            std::uintmax_t limite = kTamanhoMaximoDesempacotado);

}  // namespace qrv::update
