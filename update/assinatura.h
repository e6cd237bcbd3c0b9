#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/erro.h"

// The macOS code signature of a new bundle, against the running one's.
namespace qrv::update {

// What "codesign -dv --verbose=2" says of a bundle: signed with a Developer ID, and by which team.
struct assinatura {
  bool DeveloperID = false;
  std::string Equipe;
};
assinatura lerAssinatura(std::string_view texto);

// Only a bundle signed with a Developer ID binds its successor to the same team: then the new one
// must pass codesign's strict check and carry the same team. An ad-hoc or unsigned build (a
// developer's own) has no identity to keep. Runs "codesign" from the search path.
Resultado<> conferirAssinatura(const std::filesystem::path& atual, const std::filesystem::path& novo);

}  // namespace qrv::update
