#include "android/repositorio.h"

#include <cstdlib>

namespace qrv::android {

std::string_view palavraDoSistema() {
#ifdef __APPLE__
  return "darwin";
#else
  // The repository publishes a Linux build as well; the Windows word has no build of ours.
  return "linux";
#endif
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
