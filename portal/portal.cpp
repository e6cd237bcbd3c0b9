/*
 * Joins portal paths to a base address and holds one replaceable address for the Android package.
 * The replacement sits in a string that its setter and getter share under a mutex. The built-in
 * address is rebuilt at each use, so it follows QRV_PORTAL, while a replacement does not.
 */
#include "portal/portal.h"

#include <cstdlib>
#include <mutex>

#include "base/texto.h"

namespace qrv::portal {

namespace {

std::mutex travaDoApk;
std::string apkDefinido;  // empty: the built-in value

std::string apkEmbutido() { return enderecoDoPortal(kCaminhoApk); }

}  // namespace

std::string enderecoDoPortal(std::string_view caminho) {
  const char* ambiente = std::getenv("QRV_PORTAL");
  std::string_view base = (ambiente && *ambiente) ? std::string_view(ambiente) : kPortalPadrao;
  // "http://host/" joined with "/x" must not give "//x", which some servers treat differently.
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string endereco(base);
  endereco += caminho;
  return endereco;
}

std::string enderecoDaVersao(std::string_view pasta) {
  std::string caminho = "/downloads/";
  caminho += pasta;
  caminho += "/versao.json";
  return enderecoDoPortal(caminho);
}

std::string apkPadrao() {
  {
    std::lock_guard trava(travaDoApk);
    if (!apkDefinido.empty()) return apkDefinido;
  }
  return apkEmbutido();
}

void definirApkPadrao(std::string endereco) {
  std::lock_guard trava(travaDoApk);
  apkDefinido = std::move(endereco);
}

bool apkSubstituido() { return apkPadrao() != apkEmbutido(); }

std::string respondeu(std::string_view endereco, long status) {
  return formatar("%.*s respondeu %ld", static_cast<int>(endereco.size()), endereco.data(), status);
}

// Tied to the wording of respondeu, so both must change together; text added after the status
// makes this false.
bool respondeu404(std::string_view texto) { return texto.ends_with(" respondeu 404"); }

}  // namespace qrv::portal
