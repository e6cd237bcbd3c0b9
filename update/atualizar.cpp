#include "update/atualizar.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/plataforma.h"
#include "base/texto.h"
#include "base/trava.h"
#include "portal/baixar.h"
#include "portal/portal.h"
#include "portal/versoes.h"
#include "qrv/versao.h"
#include "update/trocar.h"
#include "update/unidade.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErroPortal = "não consegui falar com o portal (%s)";
constexpr const char* kJaEhONovo = "este instalador já é o mais novo (%s)";
constexpr const char* kJaAtualizando = "o instalador já está se atualizando; espere essa atualização terminar";
constexpr const char* kBaixando = "Baixando o instalador %s...";
constexpr const char* kTrocando = "Trocando o instalador %s pelo %s. Ele fecha e abre de novo sozinho.";
constexpr const char* kEspere = "espere as instalações terminarem; o instalador se atualiza depois";

std::atomic<bool> atualizando{false};

// Marks the update as under way for as long as it lives, unless it succeeded: the process is
// then about to end, and no install may start meanwhile.
struct EmAndamento {
  bool deuCerto = false;
  EmAndamento() { atualizando = true; }
  ~EmAndamento() {
    if (!deuCerto) atualizando = false;
  }
};

// An exclusive hold on a file in the data folder: a second hold fails within this process as
// well as from another one.
Resultado<std::shared_ptr<TravaDeArquivo>> travar(const fs::path& arquivo) {
  auto trava = TravaDeArquivo::tentar(arquivo);
  if (trava) return std::make_shared<TravaDeArquivo>(std::move(*trava));
  // Not held by another update, but not even openable: say why.
  if (::access(arquivo.parent_path().c_str(), W_OK) != 0) return falha(arquivo.string() + ": " + erroDoSistema());
  return falha(kJaAtualizando);
}

void sairAgora(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void sairDepois(const Opcoes& opcoes, std::shared_ptr<TravaDeArquivo> trava) {
  // The hold goes with the process, so no second update starts in the last moments.
  std::function<void(int)> sair = opcoes.Sair ? opcoes.Sair : sairAgora;
  auto espera = opcoes.Espera;
  try {
    std::thread([sair, espera, trava] {
      std::this_thread::sleep_for(espera);
      sair(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the old copy must still end, even if the task is not seen to succeed.
    std::this_thread::sleep_for(espera);
    sair(0);
  }
}

}  // namespace

bool seAtualizando() { return atualizando; }

Resultado<> atualizarInstalador(const Relatar& relatar, const Opcoes& opcoes) {
  auto dados = plataforma::garantirPastaDeDados();
  if (!dados) return std::unexpected(dados.error());
  auto trava = travar(*dados / "instalador-novo.trava");
  if (!trava) return std::unexpected(trava.error());
  EmAndamento emAndamento;

  auto publicada = portal::versaoNoPortal(portal::kPastaInstalador);
  if (!publicada) return falha(formatar(kErroPortal, publicada.error().texto.c_str()));
  std::string atual(kVersaoDoInstalador);
  if (publicada->Numero <= kNumeroDoInstalador) return falha(formatar(kJaEhONovo, atual.c_str()));
  auto ocupado = [&] { return opcoes.Ocupado && opcoes.Ocupado(); };
  if (ocupado()) return falha(kEspere);

  // Where the program runs decides whether it can replace itself: known before any download.
  fs::path executavel = opcoes.Executavel;
  if (executavel.empty()) {
    auto proprio = plataforma::executavel();
    if (!proprio) return std::unexpected(proprio.error());
    executavel = *proprio;
  }
  bool mac = plataforma::noMac();
  auto unidade = unidadeDoPrograma(executavel, mac);
  if (!unidade) return std::unexpected(unidade.error());
  if (auto podemos = podeTrocar(*unidade, mac); !podemos) return podemos;

  relatar(formatar(kBaixando, publicada->Versao.c_str()));
  fs::path zip = *dados / "instalador-novo.zip";
  auto apagarZip = [&] {
    std::error_code erro;
    fs::remove(zip, erro);
    // A failed copy leaves its partial file behind; it is of no use to a later attempt.
    fs::remove(portal::arquivoParcial(zip), erro);
  };
  auto caminho = mac ? portal::kCaminhoInstaladorMac : portal::kCaminhoInstaladorLinux;
  if (auto ok = portal::baixar(portal::enderecoDoPortal(caminho), zip, portal::kAssinaturaZip); !ok) {
    apagarZip();
    return ok;
  }
  // An install may have started during the download.
  if (ocupado()) {
    apagarZip();
    return falha(kEspere);
  }

  relatar(formatar(kTrocando, atual.c_str(), publicada->Versao.c_str()));
  // Installs are refused from the start; one accepted before then is still running, and the swap
  // looks for it once more just before it moves anything.
  Troca troca{.Prazos = opcoes.Prazos, .Ocupado = ocupado, .Recusa = kEspere};
  auto trocado = mac ? trocarNoMac(zip, executavel, *dados, troca) : trocarNoLinux(zip, executavel, *dados, troca);
  if (!trocado) {
    apagarZip();
    return trocado;
  }
  emAndamento.deuCerto = true;
  sairDepois(opcoes, std::move(*trava));
  return {};
}

}  // namespace qrv::update
