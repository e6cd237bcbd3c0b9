/*
 * Decides from codesign's output whether a new macOS bundle may replace the current one.
 * lerAssinatura reduces the printed text to a Developer ID flag and a team; conferirAssinatura
 * applies it to the old bundle, has codesign verify the new one, then compares the teams. Nothing
 * on disk is changed here: a refusal is just a sentence handed back.
 */
#include "update/assinatura.h"

#include "base/processo.h"
#include "base/texto.h"

namespace qrv::update {

namespace {

constexpr const char* kErroAssinatura = "o app novo não passou na conferência da assinatura (%s); não troquei nada";
constexpr const char* kErroEquipe = "o app novo foi assinado por outra equipe (%s em vez de %s); não troquei nada";

}  // namespace

assinatura lerAssinatura(std::string_view texto) {
  // Sample: "Authority=Developer ID Application: Bravelume Ltda (AB12CD34EF)" ... "TeamIdentifier=AB12CD34EF";
  // ad-hoc builds say "Signature=adhoc" and "TeamIdentifier=not set".
  assinatura lida;
  while (!texto.empty()) {
    auto fim = texto.find('\n');
    std::string_view linha = aparar(texto.substr(0, fim));
    // The last line may lack a newline: npos + 1 wraps to 0, which would give the same text back
    // and loop without end.
    texto = fim == std::string_view::npos ? std::string_view{} : texto.substr(fim + 1);
    if (linha.starts_with("Authority=Developer ID Application:")) lida.DeveloperID = true;
    constexpr std::string_view kEquipe = "TeamIdentifier=";
    if (linha.starts_with(kEquipe)) {
      std::string_view equipe = aparar(linha.substr(kEquipe.size()));
      lida.Equipe = equipe == "not set" ? "" : std::string(equipe);
    }
  }
  return lida;
}

Resultado<> conferirAssinatura(const std::filesystem::path& atual, const std::filesystem::path& novo) {
  auto dele = processo::rodar({"codesign", "-dv", "--verbose=2", atual.string()});
  if (!dele) return {};
  assinatura antiga = lerAssinatura(dele->Texto);
  if (!antiga.DeveloperID) return {};
  // Displaying a signature only reports what it claims, so the new bundle is verified before its
  // team is read.
  auto verificar = processo::rodar({"codesign", "--verify", "--deep", "--strict", novo.string()});
  if (!verificar || verificar->Status != 0) return falha(formatar(kErroAssinatura, ultimaLinha(processo::motivo(verificar)).c_str()));
  auto daNova = processo::rodar({"codesign", "-dv", "--verbose=2", novo.string()});
  // A failed run counts as no team, which cannot match a team the old bundle has.
  std::string equipe = daNova ? lerAssinatura(daNova->Texto).Equipe : "";
  if (equipe != antiga.Equipe) {
    std::string mostrada = equipe.empty() ? "nenhuma" : equipe;
    return falha(formatar(kErroEquipe, mostrada.c_str(), antiga.Equipe.c_str()));
  }
  return {};
}

}  // namespace qrv::update
