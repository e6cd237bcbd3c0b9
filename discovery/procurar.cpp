#include "discovery/procurar.h"

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "base/tcp.h"
#include "discovery/redes.h"

namespace qrv::discovery {

void sondarPortas(const std::vector<std::string>& enderecos, const std::function<void(const std::string& ip, int porta)>& aoAbrir,
                  std::chrono::milliseconds limite, size_t emVoo) {
  const size_t total = enderecos.size() * portasDaBusca.size();
  std::atomic<size_t> proxima{0};
  // A fixed set of probing threads, each taking the next probe in list order as soon as its last
  // one ends: never more than `emVoo` connects in flight, without a thread made per probe.
  auto sondar = [&] {
    for (size_t i = proxima++; i < total; i = proxima++) {
      const std::string& ip = enderecos[i / portasDaBusca.size()];
      int porta = portasDaBusca[i % portasDaBusca.size()];
      if (tcp::conectar(ip, porta, limite)) aoAbrir(ip, porta);
    }
  };
  std::vector<std::jthread> sondas;
  for (size_t n = 0; n < std::min(emVoo, total); ++n) {
    try {
      sondas.emplace_back(sondar);
    } catch (const std::system_error&) {
      break;  // fewer threads only make the sweep slower
    }
  }
  if (sondas.empty()) sondar();
}

std::vector<TV> procurarTVs(const limitesDaBusca& limites) {
  std::mutex trava;  // guards both maps while the searches run
  std::map<std::string, std::vector<int>> portas;
  std::map<std::string, anuncio> vistos;
  {
    std::jthread ssdp;
    try {
      ssdp = std::jthread([&] {
        auto achados = ouvirSSDP(limites.SSDP);
        std::lock_guard guarda(trava);
        vistos = std::move(achados);
      });
    } catch (const std::system_error&) {
      // Without a thread for it the sweep goes on with the probes alone.
    }
    sondarPortas(
        redesLocais(),
        [&](const std::string& ip, int porta) {
          std::lock_guard guarda(trava);
          portas[ip].push_back(porta);
        },
        limites.Sonda, limites.EmVoo);
  }

  // Both writers have ended; the maps are read without the lock from here on. The set orders the
  // addresses by their text, which is the order of the answer.
  std::set<std::string> candidatos;
  for (const auto& [ip, _] : portas) candidatos.insert(ip);
  for (const auto& [ip, _] : vistos) candidatos.insert(ip);

  auto lerFicha = [&](const std::string& ip) { return lerFichaRoku(ip, limites.Ficha); };
  std::vector<TV> tvs;
  for (const auto& ip : candidatos) {
    std::optional<std::vector<int>> abertas;
    if (auto p = portas.find(ip); p != portas.end()) abertas = p->second;
    anuncio visto;
    if (auto v = vistos.find(ip); v != vistos.end()) visto = v->second;
    if (auto tv = classificar(ip, std::move(abertas), visto, lerFicha)) tvs.push_back(std::move(*tv));
  }
  return tvs;
}

std::string tvsEmJSON(const std::vector<TV>& tvs) {
  using Json = nlohmann::ordered_json;
  Json documento;
  if (tvs.empty()) {
    documento["tvs"] = nullptr;
  } else {
    Json lista = Json::array();
    for (const auto& tv : tvs) {
      lista.push_back(Json{{"ip", tv.IP},
                           {"nome", tv.Nome},
                           {"marca", tv.Marca},
                           {"modelo", tv.Modelo},
                           {"tipo", tv.Tipo},
                           {"pronta", tv.Pronta},
                           {"portas", tv.Portas ? Json(*tv.Portas) : Json(nullptr)}});
    }
    documento["tvs"] = std::move(lista);
  }
  return documento.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qrv::discovery
