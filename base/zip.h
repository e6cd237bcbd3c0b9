#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/erro.h"

namespace qrv {

enum class TipoDeEntrada { Arquivo, Pasta, Link, Outro };

struct RegrasDoZip {
  // The most content the whole archive may unpack to, declared or written.
  std::uintmax_t Limite = std::uintmax_t{1} << 30;
  // Which entries to unpack; one it turns down is skipped unread. Empty: every entry.
  std::function<bool(std::string_view nome, TipoDeEntrada tipo)> Pegar;
};

// Unpacks a zip archive into `destino` (created when missing; meant to be empty). Folders, regular
// files and symbolic links are written, each below the folder: a name that is absolute, has a ".."
// part or names the folder itself, a link whose target leaves the folder (followed through the
// links written before and after it), a write through a link, a hard link or any other kind of
// entry refuses the whole archive, as does content beyond the limit, declared or read. Folders a
// file needs are made. Executable bits are kept, set-id bits never; owner read and write always.
// Every file and folder written is flushed to the disk before the call returns success. What was
// written before a refusal stays, but a refused or broken entry leaves nothing of itself.
Resultado<> desempacotarZip(const std::filesystem::path& zip, const std::filesystem::path& destino,
                            const RegrasDoZip& regras = {});

}  // namespace qrv
