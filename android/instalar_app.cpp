#include "android/instalar_app.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "android/comandos.h"
#include "android/configurar.h"
#include "android/rodar.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "portal/baixar.h"

namespace qrv::android {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntradaInvalida =
    "a entrada deste app no catálogo não pode ser usada (a chave ou o pacote tem caracteres inválidos)";
constexpr const char* kNaoBaixou = "não consegui baixar (%s). A versão já foi publicada no portal?";
constexpr const char* kRecusou = "a TV recusou a instalação: %s";

// A file of its own for every install, so that two sets installing the same app at once never
// write over the package the other is installing. Removed when dropped.
class PacoteBaixado {
 public:
  explicit PacoteBaixado(const std::string& chave) {
    static std::atomic<unsigned long> contador{0};
    caminho_ = plataforma::pastaDeDados() /
               (chave + "-" + std::to_string(::getpid()) + "-" + std::to_string(++contador) + ".apk");
  }
  ~PacoteBaixado() {
    std::error_code erro;
    fs::remove(caminho_, erro);
  }
  PacoteBaixado(const PacoteBaixado&) = delete;
  PacoteBaixado& operator=(const PacoteBaixado&) = delete;
  const fs::path& caminho() const { return caminho_; }

 private:
  fs::path caminho_;
};

}  // namespace

Resultado<versaoDoPacote> versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                                          const Tempos& tempos) {
  auto caminho = rodarAdb(adb, cmdCaminhoDoPacote(serial, pacote), tempos);
  if (!caminho) return std::unexpected(caminho.error());
  if (!pacotePresente(*caminho)) return versaoDoPacote{};
  auto dados = rodarAdb(adb, cmdDadosDoPacote(serial, pacote), tempos);
  if (!dados) return std::unexpected(dados.error());
  return versaoNoDumpsys(*dados);
}

Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app, const Tempos& tempos) {
  // Pacote reaches the set's shell, which `adb shell` hands one joined command line.
  if (!portal::textoUsavel(app.Chave) || !portal::textoUsavel(app.Pacote)) return falha(kEntradaInvalida);

  auto naTV = versaoNaAndroid(adb, serial, app.Pacote, tempos);
  if (!naTV) return std::unexpected(naTV.error());
  if (naTV->Codigo != 0) {
    if (app.Numero > 0 && naTV->Codigo >= app.Numero) {
      relatar(app.Nome + " já está na versão " + naTV->Nome + ", a mais nova.");
      depoisDeInstalar(adb, serial, relatar, app, tempos);
      return {};
    }
    relatar(app.Nome + ": na TV está a versão " + naTV->Nome + ", atualizando para a " + app.Versao + ".");
  } else {
    relatar(app.Nome + " não está na TV: instalando a versão " + app.Versao + ".");
  }

  relatar("Baixando " + app.Nome + " do portal...");
  PacoteBaixado pacote(app.Chave);
  if (auto baixado = portal::baixar(app.Baixar, pacote.caminho(), portal::kAssinaturaZip); !baixado) {
    return falha(formatar(kNaoBaixou, baixado.error().texto.c_str()));
  }
  relatar("Instalando " + app.Nome + " na TV (pode levar um minuto)...");
  auto resposta = rodarAdb(adb, cmdInstalar(serial, pacote.caminho().string()), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  if (!instalou(*resposta)) return falha(formatar(kRecusou, linhaDaRecusa(*resposta).c_str()));

  auto instalada = versaoNaAndroid(adb, serial, app.Pacote, tempos);
  if (instalada && instalada->Codigo > 0) relatar(app.Nome + ": instalada a versão " + instalada->Nome + ".");
  depoisDeInstalar(adb, serial, relatar, app, tempos);
  return {};
}

}  // namespace qrv::android
