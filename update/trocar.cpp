#include "update/trocar.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/arquivo.h"
#include "base/processo.h"
#include "base/texto.h"
#include "base/zip.h"
#include "qrv/versao.h"
#include "update/assinatura.h"
#include "update/troca.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErroAbrirZip = "não consegui abrir o .zip novo: %s";
constexpr const char* kSemApp = "o .zip novo veio sem o app";
constexpr const char* kNaoAbriu = "a nova versão não abriu; continuo na versão %s";
constexpr const char* kNaoVoltou =
    "a nova versão não abriu e não consegui pôr a versão %s de volta; abra o instalador de novo";
constexpr std::string_view kNovo = ".novo";

void removerTudo(const fs::path& caminho) {
  std::error_code erro;
  fs::remove_all(caminho, erro);
}

// Removes the archive however the swap ends.
struct ApagarAoSair {
  fs::path caminho;
  ~ApagarAoSair() {
    std::error_code erro;
    fs::remove(caminho, erro);
  }
};

// A folder beside the unit, on the same file system, so the two can trade places in one step.
fs::path pastaAoLado(const fs::path& unidade) {
  fs::path lado = unidade;
  lado += std::string(kNovo);
  removerTudo(lado);
  return lado;
}

bool dentroDe(const fs::path& caminho, const fs::path& pasta) { return caminho.string().starts_with(pasta.string() + "/"); }

// What the new copy is started with, given the handover file it must take.
using Comando = std::function<std::vector<std::string>(const fs::path& marca)>;

// Puts the new unit in place and starts it; the old unit goes only once the new copy has taken
// over, else the new copy is ended, the old unit put back and this copy keeps running.
Resultado<> trocarEIniciar(const fs::path& unidade, const fs::path& nova, const fs::path& lado, const Comando& comando,
                           bool saidaPeloComando, const fs::path& dados, const Troca& troca) {
  // An install may have started while the build was unpacked and asked its version.
  if (troca.Ocupado && troca.Ocupado()) {
    removerTudo(lado);
    return falha(troca.Recusa);
  }
  auto guardado = porNoLugar(unidade, nova);
  if (!guardado) {
    removerTudo(lado);
    return std::unexpected(guardado.error());
  }
  if (!dentroDe(guardado->caminho, lado)) removerTudo(lado);

  fs::path inicio = dados / "inicio-novo.txt";
  if (!iniciarCopiaNova(comando, saidaPeloComando, inicio, dados, troca.Prazos.Inicio)) {
    bool voltou = devolver(unidade, *guardado);
    if (dentroDe(guardado->caminho, lado)) removerTudo(lado);
    std::string atual(kVersaoDoInstalador);
    return falha(formatar(voltou ? kNaoAbriu : kNaoVoltou, atual.c_str()));
  }
  removerTudo(guardado->caminho);
  removerTudo(lado);
  return {};
}

bool temMarca(const fs::path& pasta) {
  std::error_code erro;
  return fs::is_regular_file(pasta / kMarcaDaInstalacao, erro);
}

}  // namespace

Resultado<> trocarNoMac(const fs::path& zip, const fs::path& executavel, const fs::path& dados, const Troca& troca) {
  auto pacote = unidadeDoPrograma(executavel, true);
  if (!pacote) return std::unexpected(pacote.error());
  ApagarAoSair apagar{zip};
  fs::path lado = pastaAoLado(*pacote);

  auto ditto = processo::rodar({"ditto", "-x", "-k", zip.string(), lado.string()});
  if (!ditto || ditto->Status != 0) {
    removerTudo(lado);
    return falha(formatar(kErroAbrirZip, processo::motivo(ditto).c_str()));
  }
  fs::path novo = lado / kNomeDoApp;
  fs::path relativo = executavel.lexically_relative(*pacote);
  std::error_code erro;
  Resultado<> pronto = fs::exists(novo, erro) ? Resultado<>{} : falha(kSemApp);
  // ditto writes without flushing; the new bundle must be whole on the disk before it takes the
  // old one's place.
  if (pronto) pronto = gravarArvoreNoDisco(lado);
  if (pronto) pronto = conferirAssinatura(*pacote, novo);
  if (pronto) pronto = provarVersao(novo / relativo, dados, troca.Prazos.Versao);
  if (!pronto) {
    removerTudo(lado);
    return pronto;
  }
  // The app is started by the system, not as our child; its standard output is named to "open".
  fs::path inicio = dados / "inicio-novo.txt";
  std::string caminho = pacote->string();
  auto comando = [inicio, caminho](const fs::path& marca) {
    return std::vector<std::string>{"open", "-n", "--stdout", inicio.string(), caminho, "--args",
                                    std::string(kOpcaoDepoisDaTroca), marca.string()};
  };
  return trocarEIniciar(*pacote, novo, lado, comando, true, dados, troca);
}

Resultado<> trocarNoLinux(const fs::path& zip, const fs::path& executavel, const fs::path& dados, const Troca& troca) {
  auto pasta = unidadeDoPrograma(executavel, false);
  if (!pasta) return std::unexpected(pasta.error());
  ApagarAoSair apagar{zip};
  fs::path lado = pastaAoLado(*pasta);

  fs::path nova = lado / kNomeDaPastaLinux;
  // The new copy starts from the same place inside the folder as the running one.
  fs::path relativo = executavel.lexically_relative(*pasta);
  // The unpacker flushes every file and folder it writes.
  Resultado<> pronto = desempacotarZip(zip, lado);
  if (!pronto) pronto = falha(formatar(kErroAbrirZip, pronto.error().texto.c_str()));
  if (pronto && (!temMarca(nova) || ::access((nova / relativo).c_str(), X_OK) != 0)) pronto = falha(kSemApp);
  if (pronto) pronto = provarVersao(nova / relativo, dados, troca.Prazos.Versao);
  if (!pronto) {
    removerTudo(lado);
    return pronto;
  }
  std::string programa = (*pasta / relativo).string();
  auto comando = [programa](const fs::path& marca) {
    return std::vector<std::string>{programa, std::string(kOpcaoDepoisDaTroca), marca.string()};
  };
  return trocarEIniciar(*pasta, nova, lado, comando, false, dados, troca);
}

}  // namespace qrv::update
