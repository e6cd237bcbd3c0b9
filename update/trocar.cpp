#include "update/trocar.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "update/desempacotar.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArrasteMac =
    "arraste o Quorvanos na TV para a pasta Aplicativos e abra de lá para ele se atualizar sozinho";
constexpr const char* kArrasteLinux =
    "instale o Quorvanos na TV com \"cmake --install\" e abra de lá para ele se atualizar sozinho";
constexpr const char* kErroAbrirZip = "não consegui abrir o .zip novo: %s";
constexpr const char* kSemApp = "o .zip novo veio sem o app";
constexpr const char* kErroTroca = "não consegui trocar o app (%s)";
constexpr const char* kErroAssinatura = "o app novo não passou na conferência da assinatura (%s); não troquei nada";
constexpr const char* kErroEquipe = "o app novo foi assinado por outra equipe (%s em vez de %s); não troquei nada";

void removerTudo(const fs::path& caminho) {
  std::error_code erro;
  fs::remove_all(caminho, erro);
}

// Removes the archive however the swap ends.
struct ApagarAoSair {
  fs::path caminho;
  ~ApagarAoSair() {
    std::error_code erro;
    fs::remove(caminho, erro);
  }
};

std::optional<fs::path> subirAte(const fs::path& executavel, bool (*achou)(const fs::path&)) {
  fs::path atual = executavel;
  while (atual.has_relative_path()) {
    if (achou(atual)) return atual;
    atual = atual.parent_path();
  }
  return std::nullopt;
}

// The text a failed run leaves for the user: what the tool said, or how it ended.
std::string motivo(const Resultado<processo::Saida>& saida) {
  if (!saida) return saida.error().texto;
  std::string texto(aparar(saida->Texto));
  if (!texto.empty()) return texto;
  if (saida->Status < 0) return "o comando foi interrompido";
  return formatar("o comando terminou com o código %d", saida->Status);
}

bool deuCerto(const Resultado<processo::Saida>& saida) { return saida && saida->Status == 0; }

std::string ultimaLinhaDe(const std::string& texto) {
  std::string_view resto = aparar(texto);
  auto quebra = resto.find_last_of('\n');
  return std::string(aparar(quebra == std::string_view::npos ? resto : resto.substr(quebra + 1)));
}

// Only a bundle signed with a Developer ID binds its successor to the same team; an ad-hoc or
// unsigned build (a developer's own) has no identity to keep.
Resultado<> conferirAssinatura(const fs::path& atual, const fs::path& novo) {
  auto dele = processo::rodar({"codesign", "-dv", "--verbose=2", atual.string()});
  if (!dele) return {};
  assinatura antiga = lerAssinatura(dele->Texto);
  if (!antiga.DeveloperID) return {};
  auto verificar = processo::rodar({"codesign", "--verify", "--deep", "--strict", novo.string()});
  if (!deuCerto(verificar)) {
    std::string texto = verificar ? ultimaLinhaDe(verificar->Texto) : verificar.error().texto;
    if (texto.empty()) texto = motivo(verificar);
    return falha(formatar(kErroAssinatura, texto.c_str()));
  }
  auto daNova = processo::rodar({"codesign", "-dv", "--verbose=2", novo.string()});
  std::string equipe = daNova ? lerAssinatura(daNova->Texto).Equipe : "";
  if (equipe != antiga.Equipe) {
    std::string mostrada = equipe.empty() ? "nenhuma" : equipe;
    return falha(formatar(kErroEquipe, mostrada.c_str(), antiga.Equipe.c_str()));
  }
  return {};
}

// Moves the new unit onto the running one's place. Either the old or the new one stands there at
// every moment but the one between the rename and the move; a failed move puts the old one back.
Resultado<> trocarUnidade(const fs::path& atual, const fs::path& nova, const fs::path& pastaNovo,
                          const std::vector<std::string>& abrir) {
  fs::path velho = atual;
  velho += ".velho";
  removerTudo(velho);
  std::error_code erro;
  fs::rename(atual, velho, erro);
  if (erro) return falha(formatar(kErroTroca, erro.message().c_str()));

  auto mv = processo::rodar({"mv", nova.string(), atual.string()});
  if (!deuCerto(mv)) {
    // mv across volumes copies: a failure midway leaves part of the new unit in the way.
    removerTudo(atual);
    fs::rename(velho, atual, erro);
    return falha(formatar(kErroTroca, motivo(mv).c_str()));
  }
  removerTudo(velho);
  removerTudo(pastaNovo);
  return processo::iniciar(abrir);
}

bool terminaEmApp(const fs::path& caminho) { return caminho.filename().string().ends_with(".app"); }

bool temMarca(const fs::path& caminho) {
  std::error_code erro;
  return fs::is_regular_file(caminho / kMarcaDaInstalacao, erro);
}

}  // namespace

assinatura lerAssinatura(std::string_view texto) {
  // Sample: "Authority=Developer ID Application: Bravelume Ltda (AB12CD34EF)" ... "TeamIdentifier=AB12CD34EF";
  // ad-hoc builds say "Signature=adhoc" and "TeamIdentifier=not set".
  assinatura lida;
  while (!texto.empty()) {
    auto fim = texto.find('\n');
    std::string_view linha = aparar(texto.substr(0, fim));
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

std::optional<fs::path> pacoteDoMac(const fs::path& executavel) {
  auto pacote = subirAte(executavel, terminaEmApp);
  if (!pacote || pacote->string().find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  return pacote;
}

std::optional<fs::path> pastaInstalada(const fs::path& executavel) { return subirAte(executavel, temMarca); }

Resultado<> trocarNoMac(const fs::path& zip, const fs::path& executavel, const fs::path& dados) {
  auto pacote = pacoteDoMac(executavel);
  if (!pacote) return falha(kArrasteMac);
  fs::path pastaNovo = dados / "novo";
  removerTudo(pastaNovo);
  ApagarAoSair apagar{zip};

  auto ditto = processo::rodar({"ditto", "-x", "-k", zip.string(), pastaNovo.string()});
  if (!deuCerto(ditto)) return falha(formatar(kErroAbrirZip, motivo(ditto).c_str()));
  fs::path novo = pastaNovo / kNomeDoApp;
  std::error_code erro;
  if (!fs::exists(novo, erro)) return falha(kSemApp);
  if (auto ok = conferirAssinatura(*pacote, novo); !ok) return ok;
  return trocarUnidade(*pacote, novo, pastaNovo, {"open", "-n", pacote->string()});
}

Resultado<> trocarNoLinux(const fs::path& zip, const fs::path& executavel, const fs::path& dados) {
  auto pasta = pastaInstalada(executavel);
  if (!pasta) return falha(kArrasteLinux);
  fs::path pastaNovo = dados / "novo";
  removerTudo(pastaNovo);
  ApagarAoSair apagar{zip};

  if (auto ok = desempacotarZip(zip, pastaNovo); !ok) return falha(formatar(kErroAbrirZip, ok.error().texto.c_str()));
  fs::path nova = pastaNovo / kNomeDaPastaLinux;
  // The new copy starts from the same place inside the folder as the running one.
  fs::path relativo = executavel.lexically_relative(*pasta);
  if (!temMarca(nova) || ::access((nova / relativo).c_str(), X_OK) != 0) return falha(kSemApp);
  return trocarUnidade(*pasta, nova, pastaNovo, {(*pasta / relativo).string()});
}

Resultado<> trocarPrograma(const fs::path& zip) {
  auto executavel = plataforma::executavel();
  if (!executavel) return std::unexpected(executavel.error());
  fs::path dados = plataforma::pastaDeDados();
  return plataforma::noMac() ? trocarNoMac(zip, *executavel, dados) : trocarNoLinux(zip, *executavel, dados);
}

}  // namespace qrv::update
