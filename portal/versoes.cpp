#include "portal/versoes.h"

#include <nlohmann/json.hpp>

#include "portal/lerjson.h"
#include "portal/portal.h"

namespace qrv::portal {

Resultado<versaoPublicada> versaoNoPortal(std::string_view pasta) {
  versaoPublicada versao;
  if (auto lido = lerJSON(enderecoDaVersao(pasta), versao); !lido) return std::unexpected(lido.error());
  return versao;
}

std::string versoesEmJSON() {
  // Each document that cannot be read only leaves its keys out.
  nlohmann::ordered_json resposta = {{"instalador", kVersaoDoInstalador}, {"nova", ""}};
  if (auto instalador = versaoNoPortal(kPastaInstalador)) {
    resposta["publicada"] = instalador->Versao;
    if (instalador->Numero > kNumeroDoInstalador) resposta["nova"] = instalador->Versao;
  }
  if (auto android = versaoNoPortal(kPastaTV)) resposta["android"] = android->Versao;
  if (versaoDoApp lg; lerJSON(enderecoDoPortal(kCaminhoVersaoLG), lg)) {
    resposta["lg"] = lg.Mostra.empty() ? lg.Versao : lg.Mostra;
  }
  if (versaoDoApp roku; lerJSON(enderecoDoPortal(kCaminhoVersaoRoku), roku)) resposta["roku"] = roku.Mostra;
  return resposta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qrv::portal
