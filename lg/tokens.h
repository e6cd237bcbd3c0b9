#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/erro.h"

// The sets' developer-mode session tokens in "lg.json" in the data folder: one JSON object from
// set address to token, two-space indentation, members in key order, permissions rw-------.
namespace qrv::lg {

std::filesystem::path arquivoDosTokens();

// What the set's "devmode_enabled" holds, read as a token.
enum class FormaDoToken {
  Usavel,    // at least 16 bytes, each printable ASCII other than the space
  Nenhum,    // shorter, or holding a space or a line break: no token, and nothing to say
  Ilegivel,  // any other byte (control, non-ASCII): refused, and the user told
};
FormaDoToken formaDoToken(std::string_view token);

// The set address to token members of the tokens file's text; members that are not texts are left
// out, and a text that is not a JSON object gives none.
std::map<std::string, std::string> lerTokensDoTexto(std::string_view texto);

// Beyond this the file is no file of ours: it is neither read nor rewritten.
inline constexpr size_t kTetoDoArquivoDeTokens = 1024 * 1024;

// The stored tokens; none when the file is missing or holds no JSON object. A file that cannot be
// read whole (unreadable, or over kTetoDoArquivoDeTokens) is an error that names it.
Resultado<std::map<std::string, std::string>> lerTokens();

// Adds or replaces one set's token. A token with a byte outside printable ASCII is never stored.
// Stores take turns within the process and across processes, and the file is replaced whole, so
// no store loses another's member and no reader sees half a file. A file that cannot be read whole
// is left as it is, never overwritten: the error says so, as it says why a write failed.
Resultado<> guardarTokenDaLG(const std::string& ip, const std::string& token);

}  // namespace qrv::lg
