#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/http.h"

// The developer installer's upload form.
namespace qrv::roku {

inline constexpr std::string_view kNomeDoPacote = "quorvanos-na-tv-roku.zip";
// The installer form's two buttons. Replace is sent first; Roku's own sample makefile sends
// Install, and a set may refuse a Replace it would take as an Install.
inline constexpr std::string_view kSubstituir = "Replace";
inline constexpr std::string_view kInstalar = "Install";

// The form's two parts, in the order of Roku's sample makefile (curl -F "mysubmit=..." -F
// "archive=@..."): "mysubmit" with the button, then the package file as
// "archive" ("quorvanos-na-tv-roku.zip", application/octet-stream), read from disk while it is
// sent.
std::vector<http::ParteDoFormulario> formularioDoEnvio(const std::filesystem::path& pacote, std::string_view botao);

}  // namespace qrv::roku
