#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace qrv {

// Replaces the file's content whole: writes a temporary file of a unique name beside it, with
// `modo`, flushes it to the disk (fsync), renames it over the destination and flushes the folder.
// A reader sees the old content or the new one, never a part, and a power cut leaves one of the
// two. Concurrent callers never share a temporary file; the last rename wins. The error text is
// the platform's.
Resultado<> substituirArquivo(const std::filesystem::path& destino, std::string_view conteudo, mode_t modo);

// Writes all of `dados` to the descriptor, again after an interrupted or short write. False on an
// error, with errno telling why.
bool escreverTudo(int descritor, std::string_view dados);

// Flushes a folder's entries to the disk: a rename or a removal inside it survives a power cut.
// False when it could not.
bool gravarPastaNoDisco(const std::filesystem::path& pasta);

// Flushes every file and folder below `pasta`, and the folder itself, to the disk, links not
// followed: for a tree a tool wrote without flushing it. The error is the user's sentence for the
// cause, without the path.
Resultado<> gravarArvoreNoDisco(const std::filesystem::path& pasta);

// The whole content of a file the program keeps; none when the file does not exist. A file that
// cannot be read to its end, or holds more than `teto` bytes, is an error: a caller that rewrites
// the file from a part of it would lose the rest. The error text is the platform's, or "file
// larger than N bytes".
Resultado<std::optional<std::string>> lerArquivoInteiro(const std::filesystem::path& arquivo, size_t teto);

}  // namespace qrv
