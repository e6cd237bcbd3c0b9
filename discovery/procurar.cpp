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

namespace {

// Runs `trabalho` for every index below `total` on at most `emVoo` threads, each taking the next
// index as soon as its last one ends: never more than `emVoo` at once, without a thread per
// index. With no thread to spare the caller's does it all.
void emParalelo(size_t total, size_t emVoo, const std::function<void(size_t)>& trabalho) {
  std::atomic<size_t> proxima{0};
  auto trabalhar = [&] {
    for (size_t i = proxima++; i < total; i = proxima++) trabalho(i);
  };
  std::vector<FioUnido> fios;
  for (size_t n = 0; n < std::min(emVoo, total); ++n) {
    try {
      fios.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      break;  // fewer threads only make the search slower
    }
  }
  if (fios.empty()) trabalhar();
}

}  // namespace

contagemDasSondas sondarPortas(const std::vector<std::string>& enderecos,
                               const std::function<void(const std::string& ip, int porta)>& aoAbrir,
                               std::chrono::milliseconds limite, size_t emVoo,
                               const std::function<void(const std::string& ip)>& aoSondarTudo) {
  static const std::string recusada = erroDoSistema(ECONNREFUSED);
  std::atomic<size_t> respondidas{0}, semRotas{0};
  std::vector<std::atomic<size_t>> feitas(aoSondarTudo ? enderecos.size() : 0);
  emParalelo(enderecos.size() * portasDaBusca.size(), emVoo, [&](size_t i) {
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
  });
  return {.Respondidas = respondidas, .SemRota = semRotas};
}

std::vector<TV> procurarTVs(const limitesDaBusca& limites) { return buscarTVs(limites, {}).TVs; }

namespace {

// What one search knows of each address while it runs, and what it has reported. Every member
// but the reports is guarded by `mu`; `emitindo` guards the reports and keeps two reports of one
// address in their order. Once the probes and the SSDP search have ended, only the caller's
// thread reads it, without the locks.
struct Busca {
  std::mutex mu;
  std::map<std::string, std::vector<int>> portas;
  std::map<std::string, anuncio> vistos;
  std::set<std::string> sondados;                      // every port probed
  std::map<std::string, unsigned> versoes;             // bumped at every change of an address
  std::map<std::string, Resultado<fichaRoku>> fichas;  // device information already read
  std::mutex emitindo;
  std::map<std::string, std::pair<unsigned, TV>> emitidos;

  std::optional<std::vector<int>> abertasEm(const std::string& ip) const {
    if (auto p = portas.find(ip); p != portas.end()) return p->second;
    return std::nullopt;
  }
  anuncio vistoEm(const std::string& ip) const {
    auto v = vistos.find(ip);
    return v == vistos.end() ? anuncio{} : v->second;
  }
};

// Classifies one address with what is known of it now, and reports it when the result is new
// or changed. Runs on a probing or a description thread; a Roku's device information is read
// here, once, and kept for the final list.
void relatarSeMudou(Busca& b, const std::string& ip, const limitesDaBusca& limites, const AoAcharTV& aoAchar) {
  std::optional<std::vector<int>> abertas;
  anuncio visto;
  unsigned versao = 0;
  {
    std::lock_guard guarda(b.mu);
    if (!b.vistos.contains(ip) && !b.sondados.contains(ip)) return;
    abertas = b.abertasEm(ip);
    visto = b.vistoEm(ip);
    versao = b.versoes[ip];
  }
  auto lerFicha = [&](const std::string& endereco) -> Resultado<fichaRoku> {
    {
      std::lock_guard guarda(b.mu);
      if (auto f = b.fichas.find(endereco); f != b.fichas.end()) return f->second;
    }
    auto lida = lerFichaRoku(endereco, limites.Ficha);
    std::lock_guard guarda(b.mu);
    return b.fichas.emplace(endereco, std::move(lida)).first->second;
  };
  auto tv = classificar(ip, abertas, visto, lerFicha);
  if (!tv) return;
  std::lock_guard guarda(b.emitindo);
  auto e = b.emitidos.find(ip);
  if (e != b.emitidos.end() && (e->second.first > versao || e->second.second == *tv)) return;
  b.emitidos[ip] = {versao, *tv};
  aoAchar(*tv);
}

}  // namespace

resultadoDaBusca buscarTVs(const limitesDaBusca& limites, const AoAcharTV& aoAchar) {
  Busca busca;
  contagemDasSondas contagem;
  AoAnunciar aoAnunciar = [&](const std::string& ip, const anuncio& lido) {
    {
      std::lock_guard guarda(busca.mu);
      busca.vistos[ip] = lido;
      ++busca.versoes[ip];
    }
    if (aoAchar) relatarSeMudou(busca, ip, limites, aoAchar);
  };
  std::function<void(const std::string&)> aoSondarTudo;
  if (aoAchar) {
    aoSondarTudo = [&](const std::string& ip) {
      {
        std::lock_guard guarda(busca.mu);
        busca.sondados.insert(ip);
        ++busca.versoes[ip];
      }
      relatarSeMudou(busca, ip, limites, aoAchar);
    };
  }
  {
    FioUnido ssdp;
    try {
      ssdp = FioUnido([&] {
        auto achados = ouvirSSDP(limites.SSDP, aoAnunciar);
        // The final map also holds the SERVER values of answers that came after a description.
        std::lock_guard guarda(busca.mu);
        busca.vistos = std::move(achados);
      });
    } catch (const std::system_error&) {
      // Without a thread for it the sweep goes on with the probes alone.
    }
    contagem = sondarPortas(
        redesLocais(),
        [&](const std::string& ip, int porta) {
          std::lock_guard guarda(busca.mu);
          busca.portas[ip].push_back(porta);
          ++busca.versoes[ip];
        },
        limites.Sonda, limites.EmVoo, aoSondarTudo);
  }

  // Both writers have ended; the state is read without the lock from here on. The set orders the
  // addresses by their text, which is the order of the answer.
  std::set<std::string> candidatos;
  for (const auto& [ip, _] : busca.portas) candidatos.insert(ip);
  for (const auto& [ip, _] : busca.vistos) candidatos.insert(ip);

  // One slow Roku must not hold up the others: their device information is read first, together.
  // Those a progressive search already read are not asked for again.
  std::vector<std::string> rokus;
  for (const auto& ip : candidatos) {
    if (pareceRoku(busca.abertasEm(ip), busca.vistoEm(ip)) && !busca.fichas.contains(ip)) rokus.push_back(ip);
  }
  std::vector<std::optional<Resultado<fichaRoku>>> lidas(rokus.size());
  emParalelo(rokus.size(), limites.Fichas, [&](size_t i) { lidas[i] = lerFichaRoku(rokus[i], limites.Ficha); });
  for (size_t i = 0; i < rokus.size(); ++i) busca.fichas.emplace(rokus[i], std::move(*lidas[i]));
  auto lerFicha = [&](const std::string& ip) -> Resultado<fichaRoku> {
    if (auto f = busca.fichas.find(ip); f != busca.fichas.end()) return f->second;
    return lerFichaRoku(ip, limites.Ficha);
  };

  resultadoDaBusca resultado{.TVs = {}, .Aviso = avisoDaBusca(contagem, limites.Mac), .Identidades = {}};
  for (const auto& ip : candidatos) {
    const anuncio visto = busca.vistoEm(ip);
    auto tv = classificar(ip, busca.abertasEm(ip), visto, lerFicha);
    if (!tv) continue;
    std::string identidade = visto.udn;
    if (auto f = busca.fichas.find(ip); tv->Tipo == "roku" && f != busca.fichas.end() && f->second && !f->second->Id.empty()) {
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
