#include "portal/baixar_compartilhado.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "portal/pasta_do_processo.h"

namespace qrv::portal {

namespace fs = std::filesystem;

namespace {

// One download and, once it succeeded, its file. Every caller for the same address and version
// holds the entry from the moment it looks it up, so the file cannot be removed between the end
// of the download and a waiter picking it up.
struct Entrada {
  fs::path caminho;
  std::mutex mu;
  std::condition_variable pronto;
  std::optional<Resultado<>> desfecho;  // empty while the download runs

  ~Entrada() {
    std::error_code erro;
    fs::remove(caminho, erro);
    // baixar leaves a partial file after a failed copy; this name is never used again.
    fs::remove(arquivoParcial(caminho), erro);
  }
};

// Folder, name, address and version, each whole: the catalogue's address and version are the
// portal's text, and any separator joined between them could be written inside one.
using Chave = std::tuple<std::string, std::string, std::string, std::string>;

std::mutex registro;
std::map<Chave, std::weak_ptr<Entrada>> entradas;

fs::path nomeUnico(const fs::path& doProcesso, const std::string& nome) {
  static std::atomic<unsigned long> contador{0};
  fs::path base(nome);
  return doProcesso / (base.stem().string() + "-" + std::to_string(++contador) + base.extension().string());
}

// The entry for the key, and whether this caller made it (and so must download).
std::pair<std::shared_ptr<Entrada>, bool> entradaPara(const Chave& chave, const fs::path& doProcesso,
                                                      const std::string& nome) {
  std::lock_guard trava(registro);
  std::erase_if(entradas, [](const auto& par) { return par.second.expired(); });
  if (auto existente = entradas[chave].lock()) return {existente, false};
  auto nova = std::make_shared<Entrada>();
  nova->caminho = nomeUnico(doProcesso, nome);
  entradas[chave] = nova;
  return {nova, true};
}

// A failed entry leaves the registry, so that the next caller downloads again.
void esquecer(const Chave& chave, const std::shared_ptr<Entrada>& entrada) {
  std::lock_guard trava(registro);
  auto i = entradas.find(chave);
  if (i != entradas.end() && i->second.lock() == entrada) entradas.erase(i);
}

}  // namespace

Resultado<PacoteEmUso> baixarCompartilhado(const std::string& endereco, const std::string& versao,
                                           const fs::path& pasta, const std::string& nome,
                                           std::string_view assinatura, std::chrono::milliseconds limite,
                                           std::uint64_t teto) {
  std::error_code erro;
  fs::path absoluta = fs::absolute(pasta, erro);
  Chave chave{(erro ? pasta : absoluta).lexically_normal().string(), nome, endereco, versao};
  // Files go in this process's own folder, so that a later start can tell what a closed or
  // crashed run left from what a running installer holds.
  auto doProcesso = pastaDoProcesso(pasta);
  if (!doProcesso) return std::unexpected(doProcesso.error());
  auto [entrada, baixarAqui] = entradaPara(chave, *doProcesso, nome);

  if (baixarAqui) {
    auto baixado = baixar(endereco, entrada->caminho, assinatura, limite, teto);
    if (!baixado) esquecer(chave, entrada);
    {
      std::lock_guard trava(entrada->mu);
      entrada->desfecho = baixado;
    }
    entrada->pronto.notify_all();
  }

  std::unique_lock trava(entrada->mu);
  entrada->pronto.wait(trava, [&] { return entrada->desfecho.has_value(); });
  if (!*entrada->desfecho) return std::unexpected(entrada->desfecho->error());
  return PacoteEmUso(entrada, &entrada->caminho);
}

}  // namespace qrv::portal
