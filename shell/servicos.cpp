#include "shell/servicos.h"

#include "discovery/procurar.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"

namespace qrv::shell {

Servicos servicosDoPrograma() {
  Servicos servicos;
  servicos.apps = [] { return portal::appsEmJSON(portal::appsDaTV()); };
  servicos.versoes = [] { return portal::versoesEmJSON(); };
  servicos.procurar = [] { return discovery::tvsEmJSON(discovery::procurarTVs()); };
  servicos.escolher = [](const std::vector<std::string>& chaves) { return portal::escolhidos(chaves); };
  return servicos;
}

}  // namespace qrv::shell
