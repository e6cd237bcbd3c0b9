#pragma once

#include <string>
#include <string_view>

namespace qrv::shell {

// The page as compiled into the program.
std::string_view paginaEmbutida();

// The page as served: every "__VERSAO__" replaced by the installer's version.
std::string paginaServida(std::string_view versao);

}  // namespace qrv::shell
