#include "portal/catalogo.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "portal/portal.h"

namespace qrv::portal {

namespace {

constexpr const char* kNomeEmbutido = "Quorvanos na TV";
constexpr const char* kPacoteEmbutido = "br.com.bravelume.tv";
constexpr const char* kDicaEmbutida =
    "na TV aparece um código: no PDV, em Exibir na TV, escreva o código para ativar.";

// One catalogue fetch under way, shared by the requests that arrive while it runs.
struct Voo {
  std::mutex mu;
  std::condition_variable pousou;
  std::optional<std::vector<appDaTV>> apps;
};

std::mutex registroDeVoos;
std::map<std::string, std::shared_ptr<Voo>> voos;  // by the catalogue's address and the APK setting

std::vector<appDaTV> lerCatalogo() {
  catalogoDeApps catalogo;
  // The portal's failures never reach the user here: any of them gives the built-in entry.
  if (!lerJSON(enderecoDoPortal(kCaminhoCatalogo), catalogo) || catalogo.Apps.empty()) {
    return {appEmbutido()};
  }
  if (apkSubstituido()) {
    std::string apk = apkPadrao();
    for (appDaTV& app : catalogo.Apps) {
      if (app.Chave == kChaveTV) app.Baixar = apk;
    }
  }
  return std::move(catalogo.Apps);
}

}  // namespace

std::array<Campo, 12> camposDe(appDaTV& app) {
  return {{
      {"chave", &app.Chave}, {"nome", &app.Nome},   {"resumo", &app.Resumo}, {"pacote", &app.Pacote},
      {"versao", &app.Versao}, {"numero", &app.Numero}, {"cor", &app.Cor},   {"icone", &app.Icone},
      {"baixar", &app.Baixar}, {"dica", &app.Dica},   {"lg", &app.LG},       {"ipk", &app.Ipk},
  }};
}

std::array<Campo, 1> camposDe(catalogoDeApps& catalogo) {
  return {{{"apps", listaDe(catalogo.Apps, kAppsNoCatalogo)}}};
}

appDaTV appEmbutido() {
  appDaTV app;
  app.Chave = std::string(kChaveTV);
  app.Nome = kNomeEmbutido;
  app.Pacote = kPacoteEmbutido;
  app.Baixar = apkPadrao();
  app.Dica = kDicaEmbutida;
  app.LG = true;
  app.Ipk = enderecoDoPortal(kCaminhoIpk);
  app.Embutido = true;
  return app;
}

std::vector<appDaTV> appsDaTV() {
  // A burst of requests (a shop starting thirty installs) would otherwise be as many fetches at
  // once against the portal. Only a fetch still running is shared: once it has landed it is
  // forgotten, so the next request reads the portal again.
  const std::string chave = enderecoDoPortal(kCaminhoCatalogo) + '\n' + apkPadrao();
  std::shared_ptr<Voo> voo;
  bool buscarAqui = false;
  {
    std::lock_guard trava(registroDeVoos);
    auto& emCurso = voos[chave];
    if (!emCurso) {
      emCurso = std::make_shared<Voo>();
      buscarAqui = true;
    }
    voo = emCurso;
  }
  if (buscarAqui) {
    std::vector<appDaTV> apps = lerCatalogo();
    {
      std::lock_guard trava(registroDeVoos);
      voos.erase(chave);
    }
    {
      std::lock_guard trava(voo->mu);
      voo->apps = apps;
    }
    voo->pousou.notify_all();
    return apps;
  }
  std::unique_lock trava(voo->mu);
  voo->pousou.wait(trava, [&] { return voo->apps.has_value(); });
  return *voo->apps;
}

std::vector<appDaTV> escolhidos(const std::vector<std::string>& chaves) {
  std::vector<appDaTV> catalogo = appsDaTV();
  if (chaves.empty()) return catalogo;
  // Matching inside one comma-joined text keeps catalogue order, selects each entry once, and
  // lets one key carry several keys joined by ",".
  std::string juntas = ",";
  for (const std::string& chave : chaves) juntas += chave + ",";
  std::vector<appDaTV> escolhidas;
  for (appDaTV& app : catalogo) {
    if (juntas.find("," + app.Chave + ",") != std::string::npos) escolhidas.push_back(std::move(app));
  }
  return escolhidas;
}

bool textoUsavel(std::string_view texto) {
  if (texto.empty()) return false;
  for (char c : texto) {
    bool usavel = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
    if (!usavel) return false;
  }
  return true;
}

std::string appsEmJSON(const std::vector<appDaTV>& apps) {
  // Entry by entry: only one entry's copy exists beside the answer, never a tree of the whole list.
  std::string texto = R"({"apps":[)";
  // Room for the usual case up front: growing a large answer by doubling would hold two copies.
  size_t previsto = 16;
  for (const appDaTV& app : apps) {
    previsto += 200 + app.Chave.size() + app.Nome.size() + app.Resumo.size() + app.Pacote.size() + app.Versao.size() +
                app.Cor.size() + app.Icone.size() + app.Baixar.size() + app.Dica.size() + app.Ipk.size();
  }
  texto.reserve(previsto);
  for (size_t i = 0; i < apps.size(); ++i) {
    const appDaTV& app = apps[i];
    nlohmann::ordered_json entrada = {
        {"chave", app.Chave}, {"nome", app.Nome},   {"resumo", app.Resumo}, {"pacote", app.Pacote},
        {"versao", app.Versao}, {"numero", app.Numero}, {"cor", app.Cor},   {"icone", app.Icone},
        {"baixar", app.Baixar}, {"dica", app.Dica},   {"lg", app.LG},       {"ipk", app.Ipk},
    };
    if (i > 0) texto += ',';
    texto += entrada.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  texto += ']';
  // The page tells the user the list is not the portal's.
  if (apps.size() == 1 && apps[0].Embutido) texto += R"(,"embutido":true)";
  texto += '}';
  return texto;
}

}  // namespace qrv::portal
