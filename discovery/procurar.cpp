#include "discovery/procurar.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/fios.h"
#include "base/tcp.h"
#include "base/texto.h"
#include "discovery/redes.h"

namespace qrv::discovery {

contagemDasSondas sondarPortas(const std::vector<std::string>& enderecos,
                               const std::function<void(const std::string& ip, int porta)>& aoAbrir,
                               std::chrono::milliseconds limite, size_t emVoo,
                               const std::function<void(const std::string& ip)>& aoSondarTudo) {
  const size_t total = enderecos.size() * portasDaBusca.size();
  static const std::string recusada = erroDoSistema(ECONNREFUSED);
  std::atomic<size_t> proxima{0}, respondidas{0}, semRotas{0};
  std::vector<std::atomic<size_t>> feitas(aoSondarTudo ? enderecos.size() : 0);
  // A fixed set of probing threads, each taking the next probe in list order as soon as its last
  // one ends: never more than `emVoo` connects in flight, without a thread made per probe.
  auto sondar = [&] {
    for (size_t i = proxima++; i < total; i = proxima++) {
      const std::string& ip = enderecos[i / portasDaBusca.size()];
      int porta = portasDaBusca[i % portasDaBusca.size()];
      auto conexao = tcp::conectar(ip, porta, limite);
      if (conexao) {
        ++respondidas;
        aoAbrir(ip, porta);
      } else if (conexao.error().texto == recusada) {
        ++respondidas;
      } else if (semRota(conexao.error().texto)) {
        ++semRotas;
      }
      if (aoSondarTudo && ++feitas[i / portasDaBusca.size()] == portasDaBusca.size()) aoSondarTudo(ip);
    }
  };
  std::vector<FioUnido> sondas;
  for (size_t n = 0; n < std::min(emVoo, total); ++n) {
    try {
      sondas.emplace_back(sondar);
    } catch (const std::system_error&) {
      break;  // fewer threads only make the sweep slower
    }
  }
  if (sondas.empty()) sondar();
  sondas.clear();
  return {.Respondidas = respondidas, .SemRota = semRotas, .Feitas = total};
}

namespace {

// The device information of each address, read side by side by at most `emVoo` threads.
std::map<std::string, Resultado<fichaRoku>> lerFichas(const std::vector<std::string>& ips,
                                                      std::chrono::milliseconds limite, size_t emVoo) {
  std::vector<std::optional<Resultado<fichaRoku>>> lidas(ips.size());
  std::atomic<size_t> proxima{0};
  auto ler = [&] {
    for (size_t i = proxima++; i < ips.size(); i = proxima++) lidas[i] = lerFichaRoku(ips[i], limite);
  };
  {
    std::vector<FioUnido> leitores;
    for (size_t n = 0; n < std::min(emVoo, ips.size()); ++n) {
      try {
        leitores.emplace_back(ler);
      } catch (const std::system_error&) {
        break;  // fewer threads only make the search slower
      }
    }
    if (leitores.empty()) ler();
  }
  std::map<std::string, Resultado<fichaRoku>> fichas;
  for (size_t i = 0; i < ips.size(); ++i) fichas.emplace(ips[i], std::move(*lidas[i]));
  return fichas;
}

}  // namespace

std::vector<TV> procurarTVs(const limitesDaBusca& limites) { return buscarTVs(limites, {}).TVs; }

// What a progressive search knows of each address while it runs, and what it has reported.
// Every member is guarded by `mu`; `emitindo` keeps two reports of one address in their order.
struct Progresso {
  std::mutex mu;
  std::map<std::string, std::vector<int>> portas;
  std::map<std::string, anuncio> vistos;
  std::set<std::string> sondados;                      // every port probed
  std::map<std::string, unsigned> versoes;             // bumped at every change of an address
  std::map<std::string, Resultado<fichaRoku>> fichas;  // device information already read
  std::mutex emitindo;
  std::map<std::string, std::pair<unsigned, TV>> emitidos;  // guarded by `emitindo`
};

namespace {

// Classifies one address with what is known of it now, and reports it when the result is new
// or changed. Runs on a probing or a description thread; a Roku's device information is read
// here, once, and kept for the final list.
void relatarSeMudou(Progresso& p, const std::string& ip, const limitesDaBusca& limites, const AoAcharTV& aoAchar) {
  std::optional<std::vector<int>> abertas;
  anuncio visto;
  unsigned versao = 0;
  {
    std::lock_guard guarda(p.mu);
    auto anunciado = p.vistos.find(ip);
    if (anunciado == p.vistos.end() && !p.sondados.contains(ip)) return;
    if (auto e = p.portas.find(ip); e != p.portas.end()) abertas = e->second;
    if (anunciado != p.vistos.end()) visto = anunciado->second;
    versao = p.versoes[ip];
  }
  auto lerFicha = [&](const std::string& endereco) -> Resultado<fichaRoku> {
    {
      std::lock_guard guarda(p.mu);
      if (auto f = p.fichas.find(endereco); f != p.fichas.end()) return f->second;
    }
    auto lida = lerFichaRoku(endereco, limites.Ficha);
    std::lock_guard guarda(p.mu);
    return p.fichas.emplace(endereco, std::move(lida)).first->second;
  };
  auto tv = classificar(ip, abertas, visto, lerFicha);
  if (!tv) return;
  std::lock_guard guarda(p.emitindo);
  auto e = p.emitidos.find(ip);
  if (e != p.emitidos.end() && (e->second.first > versao || e->second.second == *tv)) return;
  p.emitidos[ip] = {versao, *tv};
  aoAchar(*tv);
}

}  // namespace

resultadoDaBusca buscarTVs(const limitesDaBusca& limites, const AoAcharTV& aoAchar) {
  std::mutex trava;  // guards both maps while the searches run
  std::map<std::string, std::vector<int>> portas;
  std::map<std::string, anuncio> vistos;
  contagemDasSondas contagem;
  Progresso progresso;
  AoAnunciar aoAnunciar;
  std::function<void(const std::string&)> aoSondarTudo;
  if (aoAchar) {
    aoAnunciar = [&](const std::string& ip, const anuncio& lido) {
      {
        std::lock_guard guarda(progresso.mu);
        progresso.vistos[ip] = lido;
        ++progresso.versoes[ip];
      }
      relatarSeMudou(progresso, ip, limites, aoAchar);
    };
    aoSondarTudo = [&](const std::string& ip) {
      {
        std::lock_guard guarda(progresso.mu);
        progresso.sondados.insert(ip);
        ++progresso.versoes[ip];
      }
      relatarSeMudou(progresso, ip, limites, aoAchar);
    };
  }
  {
    FioUnido ssdp;
    try {
      ssdp = FioUnido([&] {
        auto achados = ouvirSSDP(limites.SSDP, aoAnunciar);
        std::lock_guard guarda(trava);
        vistos = std::move(achados);
      });
    } catch (const std::system_error&) {
      // Without a thread for it the sweep goes on with the probes alone.
    }
    contagem = sondarPortas(
        redesLocais(),
        [&](const std::string& ip, int porta) {
          {
            std::lock_guard guarda(trava);
            portas[ip].push_back(porta);
          }
          if (aoAchar) {
            std::lock_guard guarda(progresso.mu);
            progresso.portas[ip].push_back(porta);
            ++progresso.versoes[ip];
          }
        },
        limites.Sonda, limites.EmVoo, aoSondarTudo);
  }

  // Both writers have ended; the maps are read without the lock from here on. The set orders the
  // addresses by their text, which is the order of the answer.
  std::set<std::string> candidatos;
  for (const auto& [ip, _] : portas) candidatos.insert(ip);
  for (const auto& [ip, _] : vistos) candidatos.insert(ip);

  auto abertasEm = [&](const std::string& ip) -> std::optional<std::vector<int>> {
    if (auto p = portas.find(ip); p != portas.end()) return p->second;
    return std::nullopt;
  };
  auto vistoEm = [&](const std::string& ip) {
    auto v = vistos.find(ip);
    return v == vistos.end() ? anuncio{} : v->second;
  };

  // One slow Roku must not hold up the others: their device information is read first, together.
  // Those a progressive search already read are not asked for again.
  std::vector<std::string> rokus;
  for (const auto& ip : candidatos) {
    if (pareceRoku(abertasEm(ip), vistoEm(ip)) && !progresso.fichas.contains(ip)) rokus.push_back(ip);
  }
  auto fichas = lerFichas(rokus, limites.Ficha, limites.Fichas);
  fichas.merge(progresso.fichas);
  auto lerFicha = [&](const std::string& ip) -> Resultado<fichaRoku> {
    if (auto f = fichas.find(ip); f != fichas.end()) return f->second;
    return lerFichaRoku(ip, limites.Ficha);
  };

  resultadoDaBusca resultado{.TVs = {}, .Aviso = avisoDaBusca(contagem, limites.Mac), .Identidades = {}};
  for (const auto& ip : candidatos) {
    auto tv = classificar(ip, abertasEm(ip), vistoEm(ip), lerFicha);
    if (!tv) continue;
    std::string identidade = vistoEm(ip).udn;
    if (auto f = fichas.find(ip); tv->Tipo == "roku" && f != fichas.end() && f->second && !f->second->Id.empty()) {
      identidade = "roku:" + f->second->Id;
    }
    if (!identidade.empty()) resultado.Identidades.emplace(ip, std::move(identidade));
    resultado.TVs.push_back(std::move(*tv));
  }
  return resultado;
}

namespace {

using Json = nlohmann::ordered_json;

Json emJSON(const TV& tv) {
  Json objeto{{"ip", tv.IP},         {"nome", tv.Nome},     {"marca", tv.Marca},
              {"modelo", tv.Modelo}, {"tipo", tv.Tipo},     {"pronta", tv.Pronta},
              {"portas", tv.Portas ? Json(*tv.Portas) : Json(nullptr)}};
  if (!tv.Aviso.empty()) objeto["aviso"] = tv.Aviso;
  return objeto;
}

}  // namespace

std::string tvsEmJSON(const std::vector<TV>& tvs, const std::string& aviso) {
  Json documento;
  if (tvs.empty()) {
    documento["tvs"] = nullptr;
  } else {
    Json lista = Json::array();
    for (const auto& tv : tvs) lista.push_back(emJSON(tv));
    documento["tvs"] = std::move(lista);
  }
  if (!aviso.empty()) documento["aviso"] = aviso;
  return documento.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string tvEmJSON(const TV& tv) {
  return Json{{"tv", emJSON(tv)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qrv::discovery
