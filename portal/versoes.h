#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "portal/lerjson.h"
#include "qrv/versao.h"

// The versions the portal publishes, and the installer's own.
namespace qrv::portal {

using qrv::kNumeroDoInstalador;
using qrv::kVersaoDoInstalador;

// Portal folders that hold a "versao.json".
inline constexpr std::string_view kPastaInstalador = "instalador_tv";
inline constexpr std::string_view kPastaTV = "tv";

// "/downloads/<pasta>/versao.json": {"versao": shown, "numero": compared}.
struct versaoPublicada {
  std::string Versao;
  long long Numero = 0;
};

// The LG and Roku documents: the version as the television reports it, and the text shown.
struct versaoDoApp {
  std::string Versao, Mostra;
};

// The field tables the JSON reader fills.
std::array<Campo, 2> camposDe(versaoPublicada& versao);
std::array<Campo, 2> camposDe(versaoDoApp& versao);

// Reads "/downloads/" + pasta + "/versao.json" from the portal (at most 8 s).
Resultado<versaoPublicada> versaoNoPortal(std::string_view pasta);

// The versions the page shows, each the text to show; a version whose document could not be read
// is absent.
struct versoesConhecidas {
  std::string Instalador;  // this installer's own
  std::string Nova;        // the published installer's when its number is higher, else empty
  std::optional<std::string> Publicada, Android, LG, Roku;

  bool operator==(const versoesConhecidas&) const = default;
};

// Reads the four documents one after the other; never fails.
versoesConhecidas versoes();

// {"instalador", "nova", then "publicada", "android", "lg" and "roku" when present}, every value
// a text.
std::string versoesEmJSON(const versoesConhecidas& conhecidas);


}  // namespace qrv::portal
