/*
 * Finds the unit a self-update replaces by climbing from the executable's path, checks that this
 * user may replace it, and undoes a swap that was cut short. The lookups share one climb and
 * differ in the test they hand it: a name ending in ".app", the install mark, or a ".velho" name.
 * No state is kept between calls; each answer comes from the path and the disk.
 */
#include "update/unidade.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "base/texto.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArrasteMac =
    "arraste o Quorvanos na TV para a pasta Aplicativos e abra de lá para ele se atualizar sozinho";
constexpr const char* kArrasteLinux =
    "instale o Quorvanos na TV com \"cmake --install\" e abra de lá para ele se atualizar sozinho";
constexpr const char* kSemPermissaoMac =
    "esta conta não pode trocar o app na pasta %s (só um administrador pode); arraste o Quorvanos na TV para a "
    "pasta Aplicativos da sua conta (~/Applications) e abra de lá para ele se atualizar sozinho";
constexpr const char* kSemPermissaoLinux =
    "esta conta não pode trocar o instalador na pasta %s; instale o Quorvanos na TV numa pasta sua (como "
    "~/.local/opt, com \"cmake --install\") e abra de lá para ele se atualizar sozinho";

// Tests the executable's own path first, then each parent, so the innermost match wins. "/" has no
// relative path, which ends the loop; its parent is "/" again, so the climb would otherwise never
// stop.
std::optional<fs::path> subirAte(const fs::path& executavel, bool (*achou)(const fs::path&)) {
  fs::path atual = executavel;
  while (atual.has_relative_path()) {
    if (achou(atual)) return atual;
    atual = atual.parent_path();
  }
  return std::nullopt;
}

bool terminaEmApp(const fs::path& caminho) { return caminho.filename().string().ends_with(".app"); }

bool temMarca(const fs::path& caminho) {
  std::error_code erro;
  return fs::is_regular_file(caminho / kMarcaDaInstalacao, erro);
}

}  // namespace

std::optional<fs::path> pacoteDoMac(const fs::path& executavel) {
  auto pacote = subirAte(executavel, terminaEmApp);
  if (!pacote || pacote->string().find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  return pacote;
}

std::optional<fs::path> pastaInstalada(const fs::path& executavel) { return subirAte(executavel, temMarca); }

Resultado<fs::path> unidadeDoPrograma(const fs::path& executavel, bool mac) {
  auto unidade = mac ? pacoteDoMac(executavel) : pastaInstalada(executavel);
  if (!unidade) return falha(mac ? kArrasteMac : kArrasteLinux);
  return *unidade;
}

Resultado<> podeTrocar(const fs::path& unidade, bool mac) {
  // The swap renames the unit inside its folder and later removes the old one: both must be
  // writable. A standard macOS account cannot write /Applications, and finding that out after
  // the download would waste it.
  fs::path pasta = unidade.parent_path();
  if (::access(pasta.c_str(), W_OK | X_OK) == 0 && ::access(unidade.c_str(), W_OK | X_OK) == 0) return {};
  return falha(formatar(mac ? kSemPermissaoMac : kSemPermissaoLinux, pasta.c_str()));
}

bool recuperarUnidade(const fs::path& executavel) {
  // "quorvanos-tv.velho" passes by the mark inside it, "Quorvanos na TV.app.velho" by its name
  // without the suffix; other folders ending in ".velho" are climbed past.
  auto guardada = subirAte(executavel, [](const fs::path& p) {
    std::string nome = p.filename().string();
    if (!nome.ends_with(kVelho)) return false;
    std::string original = nome.substr(0, nome.size() - kVelho.size());
    return original.ends_with(".app") || temMarca(p);
  });
  if (!guardada) return false;
  fs::path unidade = guardada->parent_path() / guardada->filename().string().substr(
                                                   0, guardada->filename().string().size() - kVelho.size());
  std::error_code erro;
  // Only a definite "not found" goes on to the rename: a dangling link counts as occupied, and a
  // failed lookup gives another type.
  if (fs::symlink_status(unidade, erro).type() != fs::file_type::not_found) return false;
  fs::rename(*guardada, unidade, erro);
  // A successful rename clears `erro`, whatever the lookup left there. After true, `executavel`
  // still spells the old ".velho" path.
  return !erro;
}

}  // namespace qrv::update
