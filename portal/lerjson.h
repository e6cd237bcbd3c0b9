#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"

// Reading the portal's JSON documents into records. Keys are matched without regard to letter
// case, unknown keys are ignored and absent keys leave their fields as they were. Only the first
// JSON value of the body counts. A value of the wrong type is an error, but the other fields are
// still filled. Documents larger than kTetoJSON or nested deeper than json::kProfundidadeMaxima
// are unreadable.
namespace qrv::portal {

inline constexpr std::chrono::milliseconds kLimiteJSON = std::chrono::seconds(8);
inline constexpr size_t kTetoJSON = 4 * 1024 * 1024;

// GET with a fresh client bounded by `limite` in total; status 200 required, then decoded.
Resultado<> lerJSON(const std::string& endereco, catalogoDeApps& registro,
                    std::chrono::milliseconds limite = kLimiteJSON);
Resultado<> lerJSON(const std::string& endereco, versaoPublicada& registro,
                    std::chrono::milliseconds limite = kLimiteJSON);
Resultado<> lerJSON(const std::string& endereco, versaoDoApp& registro,
                    std::chrono::milliseconds limite = kLimiteJSON);

// The decoding alone, from a body already read.
Resultado<> decodificarJSON(std::string_view corpo, catalogoDeApps& registro);
Resultado<> decodificarJSON(std::string_view corpo, versaoPublicada& registro);
Resultado<> decodificarJSON(std::string_view corpo, versaoDoApp& registro);

}  // namespace qrv::portal
