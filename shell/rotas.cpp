#include "shell/rotas.h"

#include <cstdlib>

#include "discovery/procurar.h"
#include "portal/catalogo.h"
#include "portal/portal.h"
#include "portal/versoes.h"

namespace qrv::shell {

void configurarRotas() {
  // An empty QRV_APK changes nothing.
  if (const char* apk = std::getenv("QRV_APK"); apk && *apk) portal::definirApkPadrao(apk);
}

Rotas rotasDoPrograma() {
  Rotas rotas;
  rotas.apps = [] { return portal::appsEmJSON(portal::appsDaTV()); };
  rotas.versoes = [] { return portal::versoesEmJSON(); };
  rotas.procurar = [] { return discovery::tvsEmJSON(discovery::procurarTVs()); };
  return rotas;
}

}  // namespace qrv::shell
