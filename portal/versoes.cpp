/*
 * Gathers the published version of each app from the portal and turns the result into JSON. The
 * reads run one after another, each with the default 8 s limit, so four stalled ones can take
 * about 32 s. A failed read is not reported: its optional stays unset and its key is left out of
 * the answer.
 */
#include "portal/versoes.h"

#include <nlohmann/json.hpp>

#include "portal/portal.h"

namespace qrv::portal {

std::array<Campo, 2> camposDe(versaoPublicada& versao) {
  return {{{"versao", &versao.Versao}, {"numero", &versao.Numero}}};
}

std::array<Campo, 2> camposDe(versaoDoApp& versao) { return {{{"versao", &versao.Versao}, {"mostra", &versao.Mostra}}}; }

Resultado<versaoPublicada> versaoNoPortal(std::string_view pasta) {
  versaoPublicada versao;
  // A wrong-typed value fails the read, so a half-filled record is dropped here.
  if (auto lido = lerJSON(enderecoDaVersao(pasta), versao); !lido) return std::unexpected(lido.error());
  return versao;
}

versoesConhecidas versoes() {
  versoesConhecidas conhecidas{.Instalador = std::string(kVersaoDoInstalador)};
  if (auto instalador = versaoNoPortal(kPastaInstalador)) {
    conhecidas.Publicada = instalador->Versao;
    // Strictly greater: an equal or absent number (when Numero starts at 0) announces nothing.
    if (instalador->Numero > kNumeroDoInstalador) conhecidas.Nova = instalador->Versao;
  }
  if (auto android = versaoNoPortal(kPastaTV)) conhecidas.Android = android->Versao;
  if (versaoDoApp lg; lerJSON(enderecoDoPortal(kCaminhoVersaoLG), lg)) {
    conhecidas.LG = lg.Mostra.empty() ? lg.Versao : lg.Mostra;
  }
  if (versaoDoApp roku; lerJSON(enderecoDoPortal(kCaminhoVersaoRoku), roku)) conhecidas.Roku = roku.Mostra;
  return conhecidas;
}

std::string versoesEmJSON(const versoesConhecidas& conhecidas) {
  nlohmann::ordered_json resposta = {{"instalador", conhecidas.Instalador}, {"nova", conhecidas.Nova}};
  const std::pair<const char*, const std::optional<std::string>*> opcionais[] = {
      {"publicada", &conhecidas.Publicada}, {"android", &conhecidas.Android}, {"lg", &conhecidas.LG},
      {"roku", &conhecidas.Roku}};
  for (const auto& [chave, valor] : opcionais) {
    if (*valor) resposta[chave] = **valor;
  }
  // With replace, invalid UTF-8 in a version text becomes U+FFFD; the default handler would throw.
  return resposta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}


}  // namespace qrv::portal
