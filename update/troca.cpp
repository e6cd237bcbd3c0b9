#include "update/troca.h"

#include <string>
#include <string_view>
#include <system_error>

#include "base/arquivo.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "update/unidade.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErroTroca = "não consegui trocar o app (%s)";
constexpr std::string_view kRecusada = ".recusada";

fs::path comSufixo(fs::path caminho, std::string_view sufixo) {
  caminho += std::string(sufixo);
  return caminho;
}

void removerTudo(const fs::path& caminho) {
  std::error_code erro;
  fs::remove_all(caminho, erro);
}

// The renames are on the disk before anything is deleted: a power cut must not find the place
// empty or holding a unit that is about to go.
void gravarPastas(const fs::path& unidade, const fs::path& outro) {
  (void)gravarPastaNoDisco(unidade.parent_path());
  if (outro.parent_path() != unidade.parent_path()) (void)gravarPastaNoDisco(outro.parent_path());
}

}  // namespace

Resultado<Guardado> porNoLugar(const fs::path& unidade, const fs::path& nova) {
  fs::path velho = comSufixo(unidade, kVelho);
  removerTudo(velho);
  auto trocou = plataforma::trocarDeLugar(unidade, nova);
  if (!trocou) return falha(formatar(kErroTroca, trocou.error().texto.c_str()));
  std::error_code erro;
  if (*trocou) {
    // The old unit now stands where the new one was unpacked; give it its ".velho" name, which
    // the start-up recovery knows. If even that fails it is kept where it is.
    fs::rename(nova, velho, erro);
    Guardado guardado{erro ? nova : velho, true};
    gravarPastas(unidade, nova);
    return guardado;
  }
  fs::rename(unidade, velho, erro);
  if (erro) return falha(formatar(kErroTroca, erro.message().c_str()));
  fs::rename(nova, unidade, erro);
  if (erro) {
    std::error_code ignorado;
    fs::rename(velho, unidade, ignorado);
    return falha(formatar(kErroTroca, erro.message().c_str()));
  }
  gravarPastas(unidade, nova);
  return Guardado{velho, false};
}

bool devolver(const fs::path& unidade, const Guardado& guardado) {
  if (guardado.trocaAtomica) {
    auto trocou = plataforma::trocarDeLugar(unidade, guardado.caminho);
    if (trocou && *trocou) {
      gravarPastas(unidade, guardado.caminho);
      removerTudo(guardado.caminho);
      return true;
    }
  }
  // Two renames: the refused unit steps aside, the saved one comes back, and the refused one is
  // deleted only then. A saved unit that cannot come back leaves the refused one in place.
  fs::path recusada = comSufixo(unidade, kRecusada);
  removerTudo(recusada);
  std::error_code erro;
  fs::rename(unidade, recusada, erro);
  if (erro) return false;
  fs::rename(guardado.caminho, unidade, erro);
  if (erro) {
    std::error_code ignorado;
    fs::rename(recusada, unidade, ignorado);
    return false;
  }
  gravarPastas(unidade, guardado.caminho);
  removerTudo(recusada);
  return true;
}

}  // namespace qrv::update
