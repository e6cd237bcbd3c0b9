#pragma once

#include <string>
#include <string_view>

#include "base/erro.h"

// The versions the portal publishes, and the installer's own.
namespace qrv::portal {

inline constexpr std::string_view kVersaoDoInstalador = "1.9";
inline constexpr long long kNumeroDoInstalador = 10;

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

// Reads "/downloads/" + pasta + "/versao.json" from the portal (at most 8 s).
Resultado<versaoPublicada> versaoNoPortal(std::string_view pasta);

// The versions answer as JSON text, every value a text: "instalador" and "nova" always,
// "publicada", "android", "lg" and "roku" when their document was read. Reads four documents one
// after the other; never fails.
std::string versoesEmJSON();

}  // namespace qrv::portal
