#include "portal/baixar_compartilhado.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "base/fios.h"
#include "base/progresso.h"
#include "portal/pasta_do_processo.h"

namespace qrv::portal {

namespace fs = std::filesystem;

// One download and, once it succeeded, its file. Every caller for the same address and version
// holds the entry from the moment it looks it up, so the file cannot be removed between the end
// of the download and a waiter picking it up. The download's thread never holds it: the last
// holder joins that thread, then removes the file.
struct Encomenda::Entrada {
  fs::path caminho;
  std::mutex mu;
  std::condition_variable pronto;
  std::optional<Resultado<>> desfecho;  // empty while the download runs
  std::atomic<std::uint64_t> feito{0}, total{0};
  std::atomic<bool> acabou{false};
  // Set once every Encomenda for it was dropped before the download ended: the transfer stops.
  std::atomic<bool> desistida{false};
  int querem = 0;  // live Encomendas; guarded by the registry's mutex
  FioUnido fio;

  ~Entrada() {
    fio.juntar();
    std::error_code erro;
    fs::remove(caminho, erro);
    // baixar leaves a partial file after a failed copy; this name is never used again.
    fs::remove(arquivoParcial(caminho), erro);
  }
};

namespace {

using Entrada = Encomenda::Entrada;

// Folder, name, address and version, each whole: the catalogue's address and version are the
// portal's text, and any separator joined between them could be written inside one.
using Chave = std::tuple<std::string, std::string, std::string, std::string>;

// How often a waiter tells its receiver how far the shared download has gone.
constexpr auto kIntervaloDoAndamento = std::chrono::milliseconds(250);

std::mutex registro;
std::map<Chave, std::weak_ptr<Entrada>> entradas;

fs::path nomeUnico(const fs::path& doProcesso, const std::string& nome) {
  static std::atomic<unsigned long> contador{0};
  fs::path base(nome);
  return doProcesso / (base.stem().string() + "-" + std::to_string(++contador) + base.extension().string());
}

// The entry for the key, counted as wanted once more, and whether this caller made it (and so must
// download). An entry given up is never joined: its transfer is stopping.
std::pair<std::shared_ptr<Entrada>, bool> entradaPara(const Chave& chave, const fs::path& doProcesso,
                                                      const std::string& nome) {
  std::lock_guard trava(registro);
  std::erase_if(entradas, [](const auto& par) { return par.second.expired(); });
  if (auto existente = entradas[chave].lock(); existente && !existente->desistida) {
    ++existente->querem;
    return {existente, false};
  }
  auto nova = std::make_shared<Entrada>();
  nova->caminho = nomeUnico(doProcesso, nome);
  nova->querem = 1;
  entradas[chave] = nova;
  return {nova, true};
}

// A failed or abandoned entry leaves the registry, so that the next caller downloads again. Call
// with the registry's mutex held.
void esquecerTravado(const Entrada* entrada) {
  std::erase_if(entradas, [&](const auto& par) { return par.second.lock().get() == entrada; });
}

void baixarNaEntrada(Entrada& entrada, const std::string& endereco, const std::string& assinatura,
                     std::chrono::milliseconds limite, std::uint64_t teto) {
  Acompanhamento acompanhamento{
      .progresso =
          [&entrada](std::uint64_t feito, std::uint64_t total) {
            entrada.feito = feito;
            entrada.total = total;
          },
      .parar = [&entrada] { return entrada.desistida.load(); },
  };
  auto baixado = baixar(endereco, entrada.caminho, assinatura, limite, teto, &acompanhamento);
  if (!baixado) {
    std::lock_guard trava(registro);
    esquecerTravado(&entrada);
  }
  entrada.acabou = true;
  {
    std::lock_guard trava(entrada.mu);
    entrada.desfecho = baixado;
  }
  entrada.pronto.notify_all();
}

}  // namespace

Encomenda::Encomenda(Encomenda&& outra) noexcept
    : entrada_(std::move(outra.entrada_)), erro_(std::move(outra.erro_)) {
  outra.entrada_.reset();
}

Encomenda& Encomenda::operator=(Encomenda&& outra) noexcept {
  if (this != &outra) {
    desistir();
    entrada_ = std::move(outra.entrada_);
    erro_ = std::move(outra.erro_);
    outra.entrada_.reset();
  }
  return *this;
}

Encomenda::~Encomenda() { desistir(); }

void Encomenda::desistir() {
  if (!entrada_) return;
  {
    std::lock_guard trava(registro);
    if (--entrada_->querem == 0 && !entrada_->acabou) {
      entrada_->desistida = true;
      esquecerTravado(entrada_.get());
    }
  }
  // The last holder waits here for the stopped transfer's thread, then removes its file.
  entrada_.reset();
}

Resultado<PacoteEmUso> Encomenda::receber() {
  if (!entrada_) return std::unexpected(erro_.value_or(Erro{"nada foi encomendado"}));
  std::uint64_t mostrado = 0;
  while (true) {
    {
      std::unique_lock trava(entrada_->mu);
      if (entrada_->pronto.wait_for(trava, kIntervaloDoAndamento, [&] { return entrada_->desfecho.has_value(); })) {
        if (!*entrada_->desfecho) return std::unexpected(entrada_->desfecho->error());
        break;
      }
    }
    // Told with no lock held: the receiver takes its own.
    if (std::uint64_t feito = entrada_->feito; feito != mostrado) {
      progresso::transferido(feito, entrada_->total);
      mostrado = feito;
    }
  }
  return PacoteEmUso(entrada_, &entrada_->caminho);
}

Encomenda encomendar(const std::string& endereco, const std::string& versao, const fs::path& pasta,
                     const std::string& nome, std::string_view assinatura, std::chrono::milliseconds limite,
                     std::uint64_t teto) {
  Encomenda encomenda;
  std::error_code erro;
  fs::path absoluta = fs::absolute(pasta, erro);
  Chave chave{(erro ? pasta : absoluta).lexically_normal().string(), nome, endereco, versao};
  // Files go in this process's own folder, so that a later start can tell what a closed or
  // crashed run left from what a running installer holds.
  auto doProcesso = pastaDoProcesso(pasta);
  if (!doProcesso) {
    encomenda.erro_ = doProcesso.error();
    return encomenda;
  }
  auto [entrada, baixarAqui] = entradaPara(chave, *doProcesso, nome);
  encomenda.entrada_ = entrada;
  if (!baixarAqui) return encomenda;
  Entrada* alvo = entrada.get();
  try {
    alvo->fio = FioUnido([alvo, endereco, assinatura = std::string(assinatura), limite, teto] {
      baixarNaEntrada(*alvo, endereco, assinatura, limite, teto);
    });
  } catch (const std::system_error&) {
    // Out of threads: the download is made now, on this one.
    baixarNaEntrada(*alvo, endereco, std::string(assinatura), limite, teto);
  }
  return encomenda;
}

Resultado<PacoteEmUso> baixarCompartilhado(const std::string& endereco, const std::string& versao,
                                           const fs::path& pasta, const std::string& nome,
                                           std::string_view assinatura, std::chrono::milliseconds limite,
                                           std::uint64_t teto) {
  return encomendar(endereco, versao, pasta, nome, assinatura, limite, teto).receber();
}

}  // namespace qrv::portal
