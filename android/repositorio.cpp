#include "android/repositorio.h"

#include <cstdlib>

#include "base/plataforma.h"

namespace qrv::android {

std::string_view palavraDoSistema() {
  // The repository publishes a Linux build as well; the Windows word has no build of ours.
  return plataforma::noMac() ? "darwin" : "linux";
}

std::string enderecoDoPlatformTools() {
  const char* ambiente = std::getenv("QRV_REPOSITORIO_ANDROID");
  std::string_view base = (ambiente && *ambiente) ? std::string_view(ambiente) : kRepositorioPadrao;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string endereco(base);
  endereco += kCaminhoPlatformTools;
  endereco += palavraDoSistema();
  endereco += ".zip";
  return endereco;
}

}  // namespace qrv::android
