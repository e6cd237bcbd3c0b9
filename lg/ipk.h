#pragma once

#include <string>
#include <string_view>

namespace qrv::lg {

// The "Version:" of an IPK package's control data, or empty when it cannot be read.
std::string versaoDoIpk(std::string_view pacote);

}  // namespace qrv::lg
