#include "shell/servicos.h"

#include "android/instalar.h"
#include "discovery/procurar.h"
#include "lg/chaves_de_host.h"
#include "lg/instalar.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"
#include "roku/instalar.h"
#include "shell/despacho.h"
#include "shell/inicio.h"
#include "update/atualizar.h"

namespace qrv::shell {

Servicos servicosDoPrograma() {
  Servicos servicos;
  servicos.apps = [] { return portal::appsEmJSON(portal::appsDaTV()); };
  servicos.versoes = [] { return portal::versoesEmJSON(portal::versoes()); };
  servicos.procurar = [] {
    auto busca = discovery::buscarTVs();
    return discovery::tvsEmJSON(busca.TVs, busca.Aviso);
  };
  servicos.procurarAosPoucos = [] {
    return Trabalho([](const Relatar& relatar) -> Resultado<> {
      auto busca = discovery::buscarTVs({}, [&](const discovery::TV& tv) { relatar(discovery::tvEmJSON(tv)); });
      relatar(discovery::tvsEmJSON(busca.TVs, busca.Aviso));
      return {};
    });
  };
  servicos.escolher = [](const std::vector<std::string>& chaves) { return portal::escolhidos(chaves); };
  servicos.instalar = [](const pedidoDeInstalacao& pedido, std::vector<portal::appDaTV> apps) {
    Instaladores instaladores;
    instaladores.android = [](const std::string& ip, const std::string& porta, const std::string& codigo,
                              const std::vector<portal::appDaTV>& escolhidos, const Relatar& relatar) {
      return android::instalarAndroid(ip, porta, codigo, escolhidos, relatar);
    };
    instaladores.lg = [](const std::string& ip, const std::string& senha, const Relatar& relatar,
                         const portal::appDaTV& app) { return lg::instalarLG(ip, senha, relatar, app); };
    instaladores.roku = [](const std::string& ip, const std::string& senha, const Relatar& relatar) {
      return roku::instalarRoku(ip, senha, relatar);
    };
    instaladores.atualizando = update::seAtualizando;
    instaladores.recusa = update::kSeAtualizando;
    return trabalhoDeInstalacao(pedido, std::move(apps), std::move(instaladores));
  };
  servicos.esquecerChaveLG = [](const std::string& ip) { return lg::esquecerChaveDeHost(ip); };
  servicos.atualizarSe = [] {
    // The update's own task is one of the open ones; any other would be cut off by the restart.
    return Trabalho([](const Relatar& relatar) {
      return update::atualizarInstalador(relatar, {.Sair = sairJa, .Ocupado = [] { return registro().abertas() > 1; }});
    });
  };
  return servicos;
}

}  // namespace qrv::shell
