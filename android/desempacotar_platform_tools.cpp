#include "android/provisionar.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/apagar_ao_sair.h"
#include "base/textos_do_sistema.h"
#include "base/zip.h"

// Unpacking Google's platform-tools zip into the data folder.
namespace qrv::android {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefixo = "platform-tools/";

// Our own files in the data folder: the cause is what the user can act on, not their paths.
Erro erroEm(int codigo = errno) { return Erro{explicarErroDoSistema(codigo)}; }

// Only plain files below the tool's folder: links (symbolic or hard) could point the next
// entry's writes anywhere, and the rest of the package is of no use.
bool entradaAceita(std::string_view nome, TipoDeEntrada tipo) {
  if (tipo != TipoDeEntrada::Arquivo) return false;
  if (!nome.starts_with(kPrefixo) || nome.size() == kPrefixo.size() || nome.ends_with('/')) return false;
  return nome.find("..") == std::string_view::npos;
}

bool existe(const fs::path& caminho) {
  std::error_code erro;
  return fs::exists(caminho, erro);
}

}  // namespace

Resultado<> desempacotarPlatformTools(const fs::path& zip, const fs::path& pastaDeDados) {
  std::string modelo = (pastaDeDados / "platform-tools.novo-XXXXXX").string();
  if (::mkdtemp(modelo.data()) == nullptr) return std::unexpected(erroEm());
  ApagarAoSair temporaria{fs::path(modelo)};

  // The archive sits in this process's temporary folder: its path means nothing to the user.
  if (auto feito = desempacotarZip(zip, temporaria.caminho, {.Pegar = entradaAceita}); !feito) return feito;

  fs::path pronta = temporaria.caminho / "platform-tools";
  if (!existe(pronta)) return {};
  fs::path destino = pastaDeDados / "platform-tools";
  std::error_code erro;
  // An older folder without the tool (the only kind that reaches here) gives way to the new one.
  fs::remove_all(destino, erro);
  if (::rename(pronta.c_str(), destino.c_str()) != 0) return std::unexpected(erroEm());
  return {};
}

}  // namespace qrv::android
