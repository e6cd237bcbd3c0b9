#pragma once

#include <string>
#include <string_view>

// The user's sentences for failures that come from below the program: the operating system and
// the HTTP transfer library. Each common cause gets one Portuguese sentence, starting in lower
// case so that it reads after "Não deu: " or inside a message of the caller's, that says what to
// do. None holds a path: callers that name a file do it themselves, and never a temporary one.
// Causes without a sentence of their own keep the raw English text in parentheses, for support.
namespace qrv {

// For an errno value (a file, a folder, a socket).
std::string explicarErroDoSistema(int codigo);
// For the current errno.
std::string explicarErroDoSistema();

// For a libcurl result code (CURLcode), the text of its error buffer (may be empty) and the errno
// of the failed connect (CURLINFO_OS_ERRNO, 0 when unknown), which alone tells a refusal from an
// address that cannot be reached.
std::string explicarFalhaDaTransferencia(int codigoDaTransferencia, std::string_view detalhe,
                                         int erroDaConexao = 0);

}  // namespace qrv
