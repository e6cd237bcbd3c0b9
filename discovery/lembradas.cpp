#include "discovery/lembradas.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/arquivo.h"
#include "base/json.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "base/textos_do_sistema.h"
#include "base/trava.h"

namespace qrv::discovery {

namespace {

using Json = nlohmann::json;

constexpr const char* kPostoDeLado =
    "não consegui usar o arquivo das TVs lembradas (%s): ele foi guardado como %s e a lista começou vazia";
constexpr const char* kIlegivel = "não consegui ler o arquivo das TVs lembradas: %s";
constexpr const char* kNaoGravou = "não consegui guardar as TVs lembradas: %s";

// Takes turns with every other process on the file (flock on "<file>.trava"). Without a lock
// file (a folder that cannot be written) nothing is held, and the write that follows fails too.
std::optional<TravaDeArquivo> travarEntreProcessos(const std::filesystem::path& arquivo) {
  auto trava = TravaDeArquivo::esperar(arquivo.string() + ".trava", 0600);
  if (!trava) return std::nullopt;
  return std::move(*trava);
}

// A device's text kept to a bounded length, cut before a UTF-8 continuation byte.
std::string limitar(std::string texto) {
  if (texto.size() <= kTetoDeCadaTexto) return texto;
  size_t fim = kTetoDeCadaTexto;
  while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
  texto.resize(fim);
  return texto;
}

std::string novoId() {
  unsigned char bytes[8];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    // Unique within the file is all an id needs; the clock and the process make it so.
    auto agora = static_cast<unsigned long long>(std::time(nullptr));
    return formatar("%llx%x", agora, static_cast<unsigned>(::getpid()));
  }
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string textoEm(const Json& objeto, const char* chave) {
  auto achado = objeto.find(chave);
  return achado != objeto.end() && achado->is_string() ? limitar(achado->get<std::string>()) : std::string();
}

int64_t numeroEm(const Json& objeto, const char* chave) {
  auto achado = objeto.find(chave);
  return achado != objeto.end() && achado->is_number_integer() ? achado->get<int64_t>() : 0;
}

// One entry of the file; nothing when it lacks what every set has (its id and type).
std::optional<tvLembrada> lerEntrada(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  tvLembrada tv;
  tv.Id = textoEm(e, "id");
  tv.Tipo = textoEm(e, "tipo");
  if (tv.Id.empty() || tv.Tipo.empty()) return std::nullopt;
  tv.Nome = textoEm(e, "nome");
  tv.Marca = textoEm(e, "marca");
  tv.Modelo = textoEm(e, "modelo");
  tv.IP = textoEm(e, "ip");
  tv.Identidade = textoEm(e, "identidade");
  tv.Visto = numeroEm(e, "visto");
  auto lerApps = [&](const char* nome, std::vector<appNaTV>& destino) {
    auto apps = e.find(nome);
    if (apps == e.end() || !apps->is_array()) return;
    for (const auto& a : *apps) {
      if (!a.is_object() || destino.size() >= kAppsPorTV) continue;
      appNaTV app{textoEm(a, "chave"), textoEm(a, "versao")};
      if (!app.Chave.empty()) destino.push_back(std::move(app));
    }
  };
  lerApps("apps", tv.Apps);
  lerApps("sumidos", tv.Sumidos);
  tv.InstaladaEm = numeroEm(e, "instalada_em");
  if (auto instalou = e.find("instalou"); instalou != e.end() && instalou->is_boolean()) tv.Instalou = *instalou;
  tv.Resultado = textoEm(e, "resultado");
  tv.ModoDevAte = numeroEm(e, "modo_dev_ate");
  // Files of earlier runs know only the last install's result.
  if (auto autorizada = e.find("autorizada"); autorizada != e.end() && autorizada->is_boolean()) {
    tv.Autorizada = *autorizada;
  } else {
    tv.Autorizada = tv.Tipo == "android" && tv.Instalou;
  }
  return tv;
}

// The same for the file and for the page, whose JSON keeps its keys in order.
template <class J>
J appsEmJSON(const std::vector<appNaTV>& apps) {
  J lista = J::array();
  for (const auto& app : apps) lista.push_back({{"chave", app.Chave}, {"versao", app.Versao}});
  return lista;
}

Json entradaEmJSON(const tvLembrada& tv) {
  return {{"id", tv.Id},
          {"tipo", tv.Tipo},
          {"nome", tv.Nome},
          {"marca", tv.Marca},
          {"modelo", tv.Modelo},
          {"ip", tv.IP},
          {"identidade", tv.Identidade},
          {"visto", tv.Visto},
          {"apps", appsEmJSON<Json>(tv.Apps)},
          {"sumidos", appsEmJSON<Json>(tv.Sumidos)},
          {"instalada_em", tv.InstaladaEm},
          {"instalou", tv.Instalou},
          {"resultado", tv.Resultado},
          {"modo_dev_ate", tv.ModoDevAte},
          {"autorizada", tv.Autorizada}};
}

// Why a file cannot be used, as the warning words it; empty when it can.
struct Lido {
  std::vector<tvLembrada> tvs;
  std::string motivo;
};

Lido lerTexto(const std::string& texto) {
  if (aparar(texto).empty()) return {};
  if (json::profundidade(texto) > json::kProfundidadeMaxima) return {{}, "danificado"};
  Json documento = Json::parse(texto, nullptr, false);
  if (documento.is_discarded() || !documento.is_object()) return {{}, "danificado"};
  auto versao = documento.find("versao");
  if (versao == documento.end() || !versao->is_number_integer()) return {{}, "danificado"};
  if (*versao != kVersaoDasLembradas) return {{}, "de outra versão do instalador"};
  auto lista = documento.find("tvs");
  if (lista == documento.end() || !lista->is_array()) return {{}, "danificado"};
  Lido lido;
  for (const auto& e : *lista) {
    if (lido.tvs.size() >= kLembradasNoMaximo) break;
    if (auto tv = lerEntrada(e)) lido.tvs.push_back(std::move(*tv));
  }
  return lido;
}

std::string carimbo(int64_t segundos, const char* modelo) {
  std::time_t t = static_cast<std::time_t>(segundos);
  std::tm partes{};
  ::gmtime_r(&t, &partes);
  char texto[32] = {};
  std::strftime(texto, sizeof texto, modelo, &partes);
  return texto;
}

// The most recently seen first; the oldest go when there are too many.
void ordenarECortar(std::vector<tvLembrada>& tvs) {
  std::ranges::stable_sort(tvs, [](const tvLembrada& a, const tvLembrada& b) { return a.Visto > b.Visto; });
  if (tvs.size() > kLembradasNoMaximo) tvs.resize(kLembradasNoMaximo);
}

// The entry for what was seen: the one with its identity, else the one at its address that has
// no other identity; a new one when there is none.
tvLembrada& acharOuCriar(std::vector<tvLembrada>& tvs, const tvVista& vista) {
  const std::string identidade = limitar(vista.Identidade);
  if (!identidade.empty()) {
    for (auto& tv : tvs) {
      if (tv.Identidade == identidade) return tv;
    }
  }
  for (auto& tv : tvs) {
    if (tv.IP == vista.tv.IP && (tv.Identidade.empty() || identidade.empty())) return tv;
  }
  tvLembrada nova;
  nova.Id = novoId();
  return tvs.emplace_back(std::move(nova));
}

void atualizar(tvLembrada& tv, const tvVista& vista, int64_t agora) {
  const TV& vista_tv = vista.tv;
  if (!vista_tv.Tipo.empty()) tv.Tipo = vista_tv.Tipo;
  // The stand-in name of a set found by its ports alone does not replace a name it gave before.
  bool nomeDeVerdade = !vista_tv.Nome.empty() && vista_tv.Nome != nomeProvisorio(vista_tv.IP);
  if (nomeDeVerdade || tv.Nome.empty()) tv.Nome = limitar(vista_tv.Nome);
  if (!vista_tv.Marca.empty()) tv.Marca = limitar(vista_tv.Marca);
  if (!vista_tv.Modelo.empty()) tv.Modelo = limitar(vista_tv.Modelo);
  tv.IP = limitar(vista_tv.IP);
  if (!vista.Identidade.empty()) tv.Identidade = limitar(vista.Identidade);
  tv.Visto = std::max(tv.Visto, agora);
}

tvLembrada* porEndereco(std::vector<tvLembrada>& tvs, const std::string& ip, const std::string& tipo) {
  for (auto& tv : tvs) {
    if (tv.IP == ip && (tipo.empty() || tv.Tipo == tipo)) return &tv;
  }
  return nullptr;
}

// Each app replaces the one of its key, or joins the list while there is room.
void juntarApps(tvLembrada& tv, const std::vector<appNaTV>& apps) {
  for (const auto& app : apps) {
    appNaTV novo{limitar(app.Chave), limitar(app.Versao)};
    std::erase_if(tv.Sumidos, [&](const appNaTV& s) { return s.Chave == novo.Chave; });
    auto mesma = std::ranges::find(tv.Apps, novo.Chave, &appNaTV::Chave);
    if (mesma != tv.Apps.end()) *mesma = std::move(novo);
    else if (tv.Apps.size() < kAppsPorTV) tv.Apps.push_back(std::move(novo));
  }
}

// Two entries of one set become `destino`: the newer install's result and apps, the better name,
// the latest sighting.
void fundir(tvLembrada& destino, const tvLembrada& outra) {
  if (outra.InstaladaEm > destino.InstaladaEm) {
    destino.InstaladaEm = outra.InstaladaEm;
    destino.Instalou = outra.Instalou;
    destino.Resultado = outra.Resultado;
    juntarApps(destino, outra.Apps);
  } else {
    for (const auto& app : outra.Apps) {
      if (std::ranges::find(destino.Apps, app.Chave, &appNaTV::Chave) == destino.Apps.end()) juntarApps(destino, {app});
    }
  }
  if (destino.Nome.empty() || destino.Nome == nomeProvisorio(destino.IP)) destino.Nome = outra.Nome;
  if (destino.Marca.empty()) destino.Marca = outra.Marca;
  if (destino.Modelo.empty()) destino.Modelo = outra.Modelo;
  destino.Visto = std::max(destino.Visto, outra.Visto);
  destino.Autorizada = destino.Autorizada || outra.Autorizada;
}

}  // namespace

Lembradas::Lembradas(std::filesystem::path arquivo, Inutilizavel inutilizavel)
    : arquivo_(std::move(arquivo)), inutilizavel_(inutilizavel) {}

// Reads the file; one that cannot be used is renamed beside it and counts as none. Called with
// both locks held.
Resultado<std::vector<tvLembrada>> Lembradas::ler() {
  std::error_code erro;
  auto tamanho = std::filesystem::file_size(arquivo_, erro);
  if (erro) {
    if (erro == std::errc::no_such_file_or_directory) return std::vector<tvLembrada>{};
    return falha(formatar(kIlegivel, explicarErroDoSistema(erro.value()).c_str()));
  }
  Lido lido;
  if (tamanho > kTetoDoArquivoDasLembradas) {
    lido.motivo = "grande demais";
  } else {
    std::ifstream entrada(arquivo_, std::ios::binary);
    std::string texto((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    if (entrada.bad()) return falha(formatar(kIlegivel, explicarErroDoSistema().c_str()));
    lido = lerTexto(texto);
  }
  if (lido.motivo.empty()) return std::move(lido.tvs);
  if (inutilizavel_ == Inutilizavel::Deixar) return falha(formatar(kIlegivel, lido.motivo.c_str()));

  // Set aside, never removed: it is the user's, and a newer installer may read it again.
  std::string base = "tvs-posto-de-lado-" + carimbo(agoraEmSegundos(), "%Y%m%d-%H%M%S");
  std::filesystem::path destino = arquivo_.parent_path() / (base + ".json");
  for (int n = 2; std::filesystem::exists(destino, erro) && n < 100; ++n) {
    destino = arquivo_.parent_path() / (base + "-" + std::to_string(n) + ".json");
  }
  std::filesystem::rename(arquivo_, destino, erro);
  if (erro) return falha(formatar(kIlegivel, explicarErroDoSistema(erro.value()).c_str()));
  aviso_ = formatar(kPostoDeLado, lido.motivo.c_str(), destino.filename().string().c_str());
  return std::vector<tvLembrada>{};
}

Resultado<> Lembradas::mudar(const Mudanca& mudanca) {
  // Sets that end together each change the file; one after another, every change would wait for
  // the reads, writes and flushes of all before it. Changes that come while another is written
  // wait for their turn together, and the next writer writes them all at once, in the order they
  // came. Each caller still returns once its change is on disk (or with the error that stopped it).
  Pedido meu{&mudanca};
  {
    std::lock_guard fila(filaMu_);
    fila_.push_back(&meu);
  }
  std::lock_guard guarda(mu_);
  std::vector<Pedido*> lote;
  {
    std::lock_guard fila(filaMu_);
    // A writer before this one took this change with its own.
    if (meu.feito) return meu.desfecho;
    lote.swap(fila_);
  }
  Resultado<> desfecho = gravarLote(lote);
  std::lock_guard fila(filaMu_);
  for (Pedido* pedido : lote) {
    pedido->desfecho = desfecho;
    pedido->feito = true;
  }
  return desfecho;
}

size_t Lembradas::mudancasEsperando() {
  std::lock_guard fila(filaMu_);
  return fila_.size();
}

Resultado<> Lembradas::gravarLote(const std::vector<Pedido*>& lote) {
  std::error_code erro;
  std::filesystem::create_directories(arquivo_.parent_path(), erro);
  auto trava = travarEntreProcessos(arquivo_);
  auto tvs = ler();
  if (!tvs) return std::unexpected(tvs.error());
  const auto antes = *tvs;
  for (const Pedido* pedido : lote) {
    (*pedido->mudanca)(*tvs);
    ordenarECortar(*tvs);
  }
  // A change that found nothing to change (a set this store does not know) leaves the file, or its
  // absence, as it was.
  if (*tvs == antes) return {};
  Json lista = Json::array();
  for (const auto& tv : *tvs) lista.push_back(entradaEmJSON(tv));
  Json documento = {{"versao", kVersaoDasLembradas}, {"tvs", std::move(lista)}};
  auto gravado =
      substituirArquivo(arquivo_, documento.dump(1, '\t', false, Json::error_handler_t::replace) + "\n", 0600);
  if (!gravado) return falha(formatar(kNaoGravou, gravado.error().texto.c_str()));
  return {};
}

std::vector<tvLembrada> Lembradas::todas() {
  std::lock_guard guarda(mu_);
  auto trava = travarEntreProcessos(arquivo_);
  auto tvs = ler();
  if (!tvs) {
    if (aviso_.empty()) aviso_ = tvs.error().texto;
    return {};
  }
  ordenarECortar(*tvs);
  return std::move(*tvs);
}

std::string Lembradas::aviso() {
  std::lock_guard guarda(mu_);
  return std::exchange(aviso_, {});
}

Resultado<> Lembradas::lembrarBusca(const std::vector<tvVista>& achadas, int64_t agora) {
  std::set<std::string> vistas;
  auto feito = mudar([&](std::vector<tvLembrada>& tvs) {
    for (const auto& vista : achadas) {
      tvLembrada& tv = acharOuCriar(tvs, vista);
      atualizar(tv, vista, agora);
      vistas.insert(tv.Id);
    }
    std::set<std::string> ausentes;
    for (const auto& tv : tvs) {
      if (!vistas.contains(tv.Id)) ausentes.insert(tv.Id);
    }
    // Set inside the change, under the lock the change already holds.
    ausentes_ = std::move(ausentes);
  });
  return feito;
}

Resultado<std::string> Lembradas::lembrar(const tvVista& vista, int64_t agora) {
  std::string id;
  auto feito = mudar([&](std::vector<tvLembrada>& tvs) {
    tvLembrada& tv = acharOuCriar(tvs, vista);
    atualizar(tv, vista, agora);
    id = tv.Id;
    ausentes_.erase(id);
  });
  if (!feito) return std::unexpected(feito.error());
  return id;
}

Resultado<> Lembradas::registrarInstalacao(const std::string& ip, const std::string& tipo, bool instalou,
                                           const std::string& resultado, const std::vector<appNaTV>& apps,
                                           int64_t agora) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    tvLembrada* tv = porEndereco(tvs, ip, tipo);
    if (tv == nullptr) {
      const tvVista vista{.tv = {.IP = ip, .Nome = nomeProvisorio(ip), .Tipo = tipo}, .Identidade = {}};
      tv = &acharOuCriar(tvs, vista);
      atualizar(*tv, vista, agora);
    }
    tv->InstaladaEm = agora;
    tv->Instalou = instalou;
    if (instalou && tv->Tipo == "android") tv->Autorizada = true;
    tv->Resultado = limitar(resultado);
    tv->Visto = std::max(tv->Visto, agora);
    juntarApps(*tv, apps);
    ausentes_.erase(tv->Id);
  });
}

Resultado<> Lembradas::registrarPresentes(const std::string& ip, const std::string& tipo,
                                          const std::vector<std::string>& chaves) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    tvLembrada* tv = porEndereco(tvs, ip, tipo);
    if (tv == nullptr) return;
    auto presente = [&](const appNaTV& app) { return std::ranges::find(chaves, app.Chave) != chaves.end(); };
    for (const auto& app : tv->Apps) {
      if (!presente(app) && std::ranges::find(tv->Sumidos, app.Chave, &appNaTV::Chave) == tv->Sumidos.end() &&
          tv->Sumidos.size() < kAppsPorTV)
        tv->Sumidos.push_back(app);
    }
    std::erase_if(tv->Apps, [&](const appNaTV& app) { return !presente(app); });
    std::erase_if(tv->Sumidos, presente);
  });
}

Resultado<> Lembradas::registrarApps(const std::string& ip, const std::string& tipo, const std::vector<appNaTV>& apps) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    tvLembrada* tv = porEndereco(tvs, ip, tipo);
    if (tv != nullptr) juntarApps(*tv, apps);
  });
}

Resultado<> Lembradas::registrarVistaAndroid(const std::string& ip, const std::string& identidade,
                                            const std::vector<std::string>& procurados,
                                            const std::vector<appNaTV>& achados, int64_t agora) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    const std::string id = limitar(identidade);
    auto naoEh = tvs.end();
    auto dela = id.empty() ? naoEh : std::ranges::find(tvs, id, &tvLembrada::Identidade);
    // An identity the set announces itself (a UPnP UDN) already follows it to a new address, and
    // stays; the serial takes an entry with none.
    auto propria = [&](const tvLembrada& tv) { return !tv.Identidade.empty() && !tv.Identidade.starts_with(kPrefixoDaSerie); };
    auto noEndereco = std::ranges::find_if(tvs, [&](const tvLembrada& tv) {
      return tv.IP == ip && tv.Tipo == "android" && (tv.Identidade.empty() || tv.Identidade == id || propria(tv));
    });
    if (dela == naoEh || (noEndereco != naoEh && propria(*noEndereco))) dela = noEndereco;
    if (dela == naoEh) return;
    if (noEndereco != naoEh && noEndereco != dela) {
      fundir(*dela, *noEndereco);
      ausentes_.erase(noEndereco->Id);
      const auto guardado = dela->Id;
      tvs.erase(noEndereco);
      dela = std::ranges::find(tvs, guardado, &tvLembrada::Id);
    }
    tvLembrada& tv = *dela;
    tv.IP = limitar(ip);
    if (!id.empty() && !propria(tv)) tv.Identidade = id;
    tv.Visto = std::max(tv.Visto, agora);
    tv.Autorizada = true;
    ausentes_.erase(tv.Id);
    std::erase_if(tv.Apps, [&](const appNaTV& app) {
      return std::ranges::find(procurados, app.Chave) != procurados.end() &&
             std::ranges::find(achados, app.Chave, &appNaTV::Chave) == achados.end();
    });
    juntarApps(tv, achados);
  });
}

Resultado<> Lembradas::desautorizar(const std::string& ip) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    if (tvLembrada* tv = porEndereco(tvs, ip, "android")) tv->Autorizada = false;
  });
}

Resultado<> Lembradas::registrarModoDev(const std::string& ip, int64_t segundosRestantes, int64_t agora) {
  return mudar([&](std::vector<tvLembrada>& tvs) {
    if (tvLembrada* tv = porEndereco(tvs, ip, "lg")) tv->ModoDevAte = agora + std::max<int64_t>(segundosRestantes, 0);
  });
}

Resultado<bool> Lembradas::esquecer(const std::string& id) {
  bool achou = false;
  auto feito = mudar([&](std::vector<tvLembrada>& tvs) {
    achou = std::erase_if(tvs, [&](const tvLembrada& tv) { return tv.Id == id; }) > 0;
    ausentes_.erase(id);
  });
  if (!feito) return std::unexpected(feito.error());
  return achou;
}

bool Lembradas::naoEncontrada(const std::string& id) {
  std::lock_guard guarda(mu_);
  return ausentes_.contains(id);
}

Lembradas& tvsLembradas() {
  static Lembradas lembradas(plataforma::pastaDeDados() / kArquivoDasLembradas);
  return lembradas;
}

int64_t agoraEmSegundos() { return static_cast<int64_t>(std::time(nullptr)); }

std::string lembradasEmJSON(Lembradas& lembradas, int64_t agora) {
  using Ordenado = nlohmann::ordered_json;
  auto iso = [](int64_t segundos) { return segundos > 0 ? carimbo(segundos, "%Y-%m-%dT%H:%M:%SZ") : std::string(); };
  Ordenado lista = Ordenado::array();
  for (const auto& tv : lembradas.todas()) {
    Ordenado e = {{"id", tv.Id},
                  {"ip", tv.IP},
                  {"nome", tv.Nome},
                  {"marca", tv.Marca},
                  {"modelo", tv.Modelo},
                  {"tipo", tv.Tipo},
                  {"visto", iso(tv.Visto)},
                  {"nao_encontrada", lembradas.naoEncontrada(tv.Id)},
                  {"apps", appsEmJSON<Ordenado>(tv.Apps)},
                  {"sumidos", appsEmJSON<Ordenado>(tv.Sumidos)}};
    if (tv.InstaladaEm > 0) {
      e["instalacao"] = {{"quando", iso(tv.InstaladaEm)}, {"pronto", tv.Instalou}, {"resultado", tv.Resultado}};
    } else {
      e["instalacao"] = nullptr;
    }
    if (tv.ModoDevAte > 0) {
      e["modo_desenvolvedor"] = {{"ate", iso(tv.ModoDevAte)}, {"resta", std::max<int64_t>(tv.ModoDevAte - agora, 0)}};
    } else {
      e["modo_desenvolvedor"] = nullptr;
    }
    lista.push_back(std::move(e));
  }
  Ordenado documento = {{"tvs", std::move(lista)}};
  if (auto aviso = lembradas.aviso(); !aviso.empty()) documento["aviso"] = aviso;
  return documento.dump(-1, ' ', false, Ordenado::error_handler_t::replace);
}

}  // namespace qrv::discovery
