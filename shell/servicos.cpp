#include "shell/servicos.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "android/consultar.h"
#include "android/instalar.h"
#include "base/fios.h"
#include "base/plataforma.h"
#include "discovery/lembradas.h"
#include "discovery/procurar.h"
#include "lg/chaves_de_host.h"
#include "lg/instalar.h"
#include "lg/renovar.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"
#include "roku/controle.h"
#include "roku/instalar.h"
#include "shell/despacho.h"
#include "shell/inicio.h"
#include "shell/pedido.h"
#include "update/atualizar.h"
#include "update/iniciar.h"

namespace qrv::shell {

namespace {

// Reads of the Roku apps lists a search leaves behind: the search answers without waiting for
// them, and the remembered cards show the versions once they are in.
Fios& leiturasDeApps() {
  static Fios fios;
  return fios;
}

// What a search found goes into the remembered televisions; the installed app of each Roku it
// found is read from the set afterwards.
void lembrarBusca(const discovery::resultadoDaBusca& busca) {
  std::vector<discovery::tvVista> vistas;
  std::vector<std::string> rokus;
  for (const auto& tv : busca.TVs) {
    auto identidade = busca.Identidades.find(tv.IP);
    vistas.push_back({tv, identidade == busca.Identidades.end() ? std::string() : identidade->second});
    if (tv.Tipo == "roku" && tv.Portas) rokus.push_back(tv.IP);
  }
  (void)discovery::tvsLembradas().lembrarBusca(vistas, discovery::agoraEmSegundos());
  for (const auto& ip : rokus) {
    (void)leiturasDeApps().iniciarOuDevolver([ip] {
      std::string versao = roku::versaoNaRoku(ip);
      if (!versao.empty()) {
        (void)discovery::tvsLembradas().registrarApps(ip, "roku", {{std::string(portal::kChaveTV), versao}});
      }
    });
  }
}

// Installs and looks on one Android set never overlap: a look's connect or disconnect would cut
// an install's transport, its wait for the user's permission among them. A look passes over a set
// being installed on; an install waits for a look at its set to end (one connect limit at most).
class UsoDasAndroids {
 public:
  bool tentarOlhar(const std::string& ip) {
    std::lock_guard trava(mu_);
    if (instalando_.contains(ip) || olhando_.contains(ip)) return false;
    olhando_.insert(ip);
    return true;
  }
  void pararDeOlhar(const std::string& ip) {
    {
      std::lock_guard trava(mu_);
      olhando_.erase(ip);
    }
    mudou_.notify_all();
  }
  void comecarInstalacao(const std::string& ip) {
    std::unique_lock trava(mu_);
    mudou_.wait(trava, [&] { return !olhando_.contains(ip); });
    ++instalando_[ip];
  }
  void terminarInstalacao(const std::string& ip) {
    std::lock_guard trava(mu_);
    if (--instalando_[ip] == 0) instalando_.erase(ip);
  }

 private:
  std::mutex mu_;
  std::condition_variable mudou_;
  std::map<std::string, int> instalando_;
  std::set<std::string> olhando_;
};

UsoDasAndroids& usoDasAndroids() {
  static UsoDasAndroids uso;
  return uso;
}

// After an install that succeeded, while adb still holds the set ready: its serial becomes its
// identity, so that the set found later at another address is the same card.
void lembrarSerie(const std::string& ip) {
  auto adb = android::adbParaConsultar();
  if (!adb) return;
  auto consulta = android::consultarAndroid(*adb, ip, {}, {}, false);
  if (consulta.Desfecho != android::Atendeu::Vista || consulta.Vista.Serie.empty()) return;
  (void)discovery::tvsLembradas().registrarVistaAndroid(ip, discovery::identidadeDaSerie(consulta.Vista.Serie), {}, {},
                                                        discovery::agoraEmSegundos());
}

// One remembered set looked at with no one at it, and what it showed kept; whether it was read.
bool olharAndroid(const std::string& adb, const discovery::tvLembrada& tv, const std::vector<portal::appDaTV>& apps) {
  auto& uso = usoDasAndroids();
  if (!uso.tentarOlhar(tv.IP)) return false;
  auto consulta = android::consultarAndroid(adb, tv.IP, apps, discovery::serieNaIdentidade(tv.Identidade));
  auto& lembradas = discovery::tvsLembradas();
  if (consulta.Desfecho == android::Atendeu::Vista) {
    std::vector<std::string> procurados;
    std::vector<discovery::appNaTV> achados;
    for (const auto& app : apps) procurados.push_back(app.Chave);
    for (const auto& app : consulta.Vista.Apps) achados.push_back({app.Chave, app.Versao});
    (void)lembradas.registrarVistaAndroid(tv.IP, discovery::identidadeDaSerie(consulta.Vista.Serie), procurados,
                                          achados, discovery::agoraEmSegundos());
  } else if (consulta.Desfecho == android::Atendeu::Recusou) {
    (void)lembradas.desautorizar(tv.IP);
  }
  uso.pararDeOlhar(tv.IP);
  return consulta.Desfecho == android::Atendeu::Vista;
}

// The remembered Android sets that took this computer's key, looked at side by side; a set the
// last search missed is passed over (it would only cost a connect limit).
std::string olharAndroids() {
  // One round at a time: a request during one waits for it instead of starting another.
  static std::mutex umaRodada;
  std::unique_lock vez(umaRodada, std::try_to_lock);
  if (!vez.owns_lock()) {
    std::lock_guard espera(umaRodada);
    return R"({"vistas":0})";
  }
  auto& lembradas = discovery::tvsLembradas();
  std::vector<discovery::tvLembrada> alvos;
  for (auto& tv : lembradas.todas()) {
    if (tv.Tipo == "android" && tv.Autorizada && ehEnderecoIP(tv.IP) && !lembradas.naoEncontrada(tv.Id))
      alvos.push_back(std::move(tv));
  }
  if (alvos.empty()) return R"({"vistas":0})";
  auto adb = android::adbParaConsultar();
  if (!adb) return R"({"vistas":0})";
  const auto apps = portal::appsDaTV();
  std::atomic<int> vistas = 0;
  {
    std::vector<FioUnido> fios;
    for (const auto& tv : alvos) {
      auto olhar = [&, tv] {
        if (olharAndroid(*adb, tv, apps)) ++vistas;
      };
      try {
        fios.emplace_back(olhar);
      } catch (const std::system_error&) {
        olhar();  // no thread to spare: this set is looked at here, after the others started
      }
    }
  }
  return R"({"vistas":)" + std::to_string(vistas.load()) + "}";
}

// The apps an install of this type leaves on the set when it succeeds, with the catalogue's
// versions; a Roku's is read from the set itself.
std::vector<discovery::appNaTV> appsQueFicam(const std::string& tipo, const std::vector<portal::appDaTV>& apps) {
  std::vector<discovery::appNaTV> ficam;
  if (tipo == "roku") return ficam;
  for (const auto& app : apps) {
    if (tipo == "lg" && !app.LG) continue;
    ficam.push_back({app.Chave, app.Versao});
  }
  return ficam;
}

// The install job, with the set and the result remembered when it ends (an address typed by hand
// included). Nothing is done before the job: it must mark itself under way at once, or a
// self-update asked for at the same moment would not wait for it.
Trabalho lembrandoInstalacao(const pedidoDeInstalacao& pedido, std::vector<discovery::appNaTV> ficam,
                             Trabalho trabalho) {
  return [ip = pedido.IP, tipo = pedido.Tipo, ficam = std::move(ficam),
          trabalho = std::move(trabalho)](const Relatar& relatar) -> Resultado<> {
    struct Uso {
      const std::string& ip;
      bool android;
      ~Uso() {
        if (android) usoDasAndroids().terminarInstalacao(ip);
      }
    } uso{ip, tipo == "android"};
    if (uso.android) usoDasAndroids().comecarInstalacao(ip);
    auto feito = trabalho(relatar);
    auto& lembradas = discovery::tvsLembradas();
    // The catalogue's apps the LG showed before this install's last app went in: a remembered
    // app missing from it is gone from the set (a reset, or developer mode that lapsed).
    if (tipo == "lg") {
      if (auto pacotes = lg::tomarAppsVistosNaLG(ip)) {
        std::vector<std::string> chaves;
        for (const auto& app : portal::appsDaTV()) {
          if (std::ranges::find(*pacotes, app.Pacote) != pacotes->end()) chaves.push_back(app.Chave);
        }
        (void)lembradas.registrarPresentes(ip, tipo, chaves);
      }
    }
    std::vector<discovery::appNaTV> apps = feito ? ficam : std::vector<discovery::appNaTV>{};
    if (feito && tipo == "roku") {
      if (auto versao = roku::versaoNaRoku(ip); !versao.empty()) apps.push_back({std::string(portal::kChaveTV), versao});
    }
    const std::string resultado = feito ? "Pronto!" : "Não deu: " + feito.error().texto;
    (void)lembradas.registrarInstalacao(ip, tipo, feito.has_value(), resultado, apps, discovery::agoraEmSegundos());
    if (feito && tipo == "android") lembrarSerie(ip);
    // The time left that the session service gave during this install; the token stays with lg/.
    if (tipo == "lg") {
      if (auto resta = lg::tempoRestanteDaLG(ip)) {
        (void)lembradas.registrarModoDev(ip, resta->Resta.count(), std::chrono::system_clock::to_time_t(resta->Quando));
      }
    }
    return feito;
  };
}

// The first search after a self-update carries the local-network notice, on the line the page
// already shows above the list.
std::string comAvisoDaTroca(const std::string& aviso) {
  std::string daTroca = update::avisoDaRedeLocal(plataforma::noMac());
  if (daTroca.empty()) return aviso;
  return aviso.empty() ? daTroca : aviso + " " + daTroca;
}

}  // namespace

void renovarELembrar() {
  // The program may be open and writing the same file: each change takes the file's lock. A file
  // this run cannot read is left for the program, which sets it aside and says so on the page.
  discovery::Lembradas lembradas(plataforma::pastaDeDados() / discovery::kArquivoDasLembradas,
                                 discovery::Lembradas::Inutilizavel::Deixar);
  lg::renovarLG("", [&](const std::string& ip, const lg::TempoRestante& tempo) {
    (void)lembradas.registrarModoDev(ip, tempo.Resta.count(), std::chrono::system_clock::to_time_t(tempo.Quando));
  });
}

Servicos servicosDoPrograma() {
  Servicos servicos;
  servicos.apps = [] { return portal::appsEmJSON(portal::appsDaTV()); };
  servicos.versoes = [] { return portal::versoesEmJSON(portal::versoes()); };
  servicos.procurar = [] {
    auto busca = discovery::buscarTVs();
    lembrarBusca(busca);
    return discovery::tvsEmJSON(busca.TVs, comAvisoDaTroca(busca.Aviso));
  };
  servicos.procurarAosPoucos = [] {
    return Trabalho([](const Relatar& relatar) -> Resultado<> {
      auto busca = discovery::buscarTVs({}, [&](const discovery::TV& tv) { relatar(discovery::tvEmJSON(tv)); });
      // Remembered before the last line, so that the page reads the refreshed list after it.
      lembrarBusca(busca);
      relatar(discovery::tvsEmJSON(busca.TVs, comAvisoDaTroca(busca.Aviso)));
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
    instaladores.lgAoFim = [](const std::string& ip, const Relatar& relatar) { lg::concluirLG(ip, relatar); };
    // The Roku build is the main app's: its lines carry that entry's catalogue name.
    roku::ajustesDaInstalacao ajustesDaRoku;
    for (const auto& app : apps) {
      if (app.Chave == portal::kChaveTV && !app.Nome.empty()) ajustesDaRoku.nome = app.Nome;
    }
    instaladores.roku = [ajustesDaRoku](const std::string& ip, const std::string& senha, const Relatar& relatar) {
      return roku::instalarRoku(ip, senha, relatar, ajustesDaRoku);
    };
    instaladores.atualizando = update::seAtualizando;
    instaladores.recusa = update::kSeAtualizando;
    auto ficam = appsQueFicam(pedido.Tipo, apps);
    return lembrandoInstalacao(pedido, std::move(ficam),
                               trabalhoDeInstalacao(pedido, std::move(apps), std::move(instaladores)));
  };
  servicos.esquecerChaveLG = [](const std::string& ip) { return lg::esquecerChaveDeHost(ip); };
  servicos.lembradas = [] {
    return discovery::lembradasEmJSON(discovery::tvsLembradas(), discovery::agoraEmSegundos());
  };
  servicos.esquecerTV = [](const std::string& id) { return discovery::tvsLembradas().esquecer(id); };
  servicos.olharAndroids = olharAndroids;
  servicos.atualizarSe = [] {
    // The update's own task is one of the open ones; any other would be cut off by the restart.
    return Trabalho([](const Relatar& relatar) {
      return update::atualizarInstalador(relatar, {.Sair = sairJa, .Ocupado = [] { return registro().abertas() > 1; }});
    });
  };
  return servicos;
}

}  // namespace qrv::shell
