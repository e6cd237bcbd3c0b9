#include "update/atualizar.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/plataforma.h"
#include "base/texto.h"
#include "portal/baixar.h"
#include "portal/portal.h"
#include "portal/versoes.h"
#include "update/trocar.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErroPortal = "não consegui falar com o portal (%s)";
constexpr const char* kJaEhONovo = "este instalador já é o mais novo (%s)";
constexpr const char* kJaAtualizando = "o instalador já está se atualizando; espere essa atualização terminar";
constexpr const char* kBaixando = "Baixando o instalador %s...";
constexpr const char* kTrocando = "Trocando o instalador %s pelo %s. Ele fecha e abre de novo sozinho.";
constexpr const char* kEspere = "espere as instalações terminarem; o instalador se atualiza depois";

// An exclusive hold on a file in the data folder. flock belongs to the open file, so a second
// hold fails within this process as well as from another one.
class Trava {
 public:
  explicit Trava(int fd) : fd_(fd) {}
  ~Trava() { ::close(fd_); }
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;

 private:
  int fd_;
};

Resultado<std::shared_ptr<Trava>> travar(const fs::path& arquivo) {
  int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return falha(arquivo.string() + ": " + erroDoSistema());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return falha(kJaAtualizando);
  }
  return std::make_shared<Trava>(fd);
}

void sairAgora(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void sairDepois(const Opcoes& opcoes, std::shared_ptr<Trava> trava) {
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

Resultado<> atualizarInstalador(const Relatar& relatar, const Opcoes& opcoes) {
  auto dados = plataforma::garantirPastaDeDados();
  if (!dados) return std::unexpected(dados.error());
  auto trava = travar(*dados / "instalador-novo.trava");
  if (!trava) return std::unexpected(trava.error());

  auto publicada = portal::versaoNoPortal(portal::kPastaInstalador);
  if (!publicada) return falha(formatar(kErroPortal, publicada.error().texto.c_str()));
  std::string atual(portal::kVersaoDoInstalador);
  if (publicada->Numero <= portal::kNumeroDoInstalador) return falha(formatar(kJaEhONovo, atual.c_str()));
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
  if (auto unidade = unidadeDoPrograma(executavel, mac); !unidade) return std::unexpected(unidade.error());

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
  auto trocado = mac ? trocarNoMac(zip, executavel, *dados, opcoes.Prazos)
                     : trocarNoLinux(zip, executavel, *dados, opcoes.Prazos);
  if (!trocado) {
    apagarZip();
    return trocado;
  }
  sairDepois(opcoes, std::move(*trava));
  return {};
}

}  // namespace qrv::update
