#include "android/instalar_app.h"

#include "android/comandos.h"
#include "android/configurar.h"
#include "android/leitura.h"
#include "android/recusa.h"
#include "android/rodar.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "portal/portal.h"

namespace qrv::android {

namespace {

constexpr const char* kEntradaInvalida =
    "a entrada deste app no catálogo não pode ser usada (a chave ou o pacote tem caracteres inválidos)";
constexpr const char* kNaoPublicado = "não consegui baixar (%s). A versão já foi publicada no portal?";
constexpr const char* kNaoBaixou = "não consegui baixar: %s";
// Without the portal's versions answer the catalogue still installs, but has no number to show.
const std::string kVersaoDesconhecida = "do portal (ele não informou o número)";

// Pacote reaches the set's shell, which `adb shell` hands one joined command line.
bool usavel(const portal::appDaTV& app) { return portal::textoUsavel(app.Chave) && portal::textoUsavel(app.Pacote); }

}  // namespace

Resultado<versaoDoPacote> versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote,
                                          const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdPacoteNaTV(serial, pacote), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  if (!pacotePresente(*resposta)) return versaoDoPacote{};
  return versaoNoDumpsys(*resposta);
}

portal::Encomenda encomendarPacote(const portal::appDaTV& app) {
  if (!usavel(app)) return {};
  // A newer version gets a file of its own.
  return portal::encomendar(app.Baixar, std::to_string(app.Numero) + " " + app.Versao, plataforma::pastaDeDados(),
                            app.Chave + ".apk", portal::kAssinaturaZip);
}

Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app, portal::Encomenda pacote, const Tempos& tempos) {
  if (!usavel(app)) return falha(kEntradaInvalida);

  auto naTV = versaoNaAndroid(adb, serial, app.Pacote, tempos);
  if (!naTV) return std::unexpected(naTV.error());
  if (naTV->Codigo != 0) {
    if (app.Numero > 0 && naTV->Codigo >= app.Numero) {
      relatar(app.Nome + " já está na versão " + naTV->Nome + ", a mais nova.");
      // Given up before the settings: a set already current does not wait for nor pay the download.
      pacote = {};
      depoisDeInstalar(adb, serial, relatar, app, tempos);
      return {};
    }
    relatar(app.Nome + ": na TV está a versão " + naTV->Nome + ", atualizando para a " +
            (app.Versao.empty() ? kVersaoDesconhecida : app.Versao) + ".");
  } else {
    relatar(app.Nome + ": o app ainda não está instalado; instalando a versão " +
            (app.Versao.empty() ? kVersaoDesconhecida : app.Versao) + ".");
  }

  relatar("Baixando " + app.Nome + " do portal...");
  auto arquivo = pacote.receber();
  if (!arquivo) {
    const std::string& motivo = arquivo.error().texto;
    if (portal::respondeu404(motivo)) return falha(formatar(kNaoPublicado, motivo.c_str()));
    return falha(formatar(kNaoBaixou, motivo.c_str()));
  }
  // The app's own name may end in "na TV": the line never puts the set right after it.
  relatar(app.Nome + ": instalando o app (pode levar um minuto)...");
  auto resposta = rodarAdb(adb, cmdInstalar(serial, (*arquivo)->string()), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  if (!instalou(*resposta)) return falha(explicarRecusa(*resposta));

  // The set took the package, so it is there: its version needs no "pm path" first.
  auto dados = rodarAdb(adb, cmdDadosDoPacote(serial, app.Pacote), tempos);
  if (auto instalada = versaoNoDumpsys(dados.value_or("")); instalada.Codigo > 0) {
    relatar(app.Nome + ": instalada a versão " + instalada.Nome + ".");
  }
  depoisDeInstalar(adb, serial, relatar, app, tempos);
  return {};
}

}  // namespace qrv::android
