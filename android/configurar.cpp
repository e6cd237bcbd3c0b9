/*
 * Sends the after-install commands to the set and turns their answers into progress lines for the
 * user. The app's key chooses the route, and an app with neither key sends no command. Refusals
 * are read from the text the set printed, so a run that returned an answer may still be a refusal.
 * When the set says it already has an owner, further questions find out which app that is before
 * the outcome is worded.
 */
#include "android/configurar.h"

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

// These texts follow the app's name, hence the leading colon. Those ending in an open parenthesis
// are closed by the caller with the quoted reason and ").".
constexpr const char* kPropagandaLiberada = ": liberada a propaganda por cima de outros apps.";
constexpr const char* kPropagandaNegada = ": não consegui liberar a propaganda por cima de outros apps (";
constexpr const char* kProtecaoCompleta = ": proteção completa ligada (o app é o dono da TV).";
constexpr const char* kProtecaoComConta =
    ": proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta Google e rode o "
    "instalador de novo.";
constexpr const char* kProtecaoParcial = ": proteção parcial (";
constexpr const char* kOutroDono =
    ": proteção parcial. Outro app (%s) já administra esta TV; para a completa, resete a TV e rode o instalador de "
    "novo.";
constexpr const char* kDonoDesconhecido = ": proteção parcial (a TV já tem um app como dono e não disse qual).";

// The line quoted from a refusal: the exception's own line, or the runner's error.
std::string citacao(const Resultado<std::string>& resposta) {
  return resposta ? linhaDaExcecao(*resposta) : resposta.error().texto;
}

void configurarTV(const std::string& adb, const std::string& serial, const Relatar& relatar,
                  const portal::appDaTV& app, const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdPermitir(serial, app.Pacote, kSobreposicao), tempos);
  // appops set prints nothing when it succeeds, so any text in the answer counts as a refusal and
  // is quoted.
  if (resposta && resposta->empty()) {
    relatar(app.Nome + kPropagandaLiberada);
  } else {
    relatar(app.Nome + kPropagandaNegada + citacao(resposta) + ").");
  }
}

// "device owner is already set" is the answer whichever app owns the set: ask the set which.
void relatarDonoJaDefinido(const std::string& adb, const std::string& serial, const Relatar& relatar,
                           const portal::appDaTV& app, const Tempos& tempos) {
  std::string dono;
  // Both commands are built up front, but the second runs only if the first left dono empty,
  // whether by failing or by naming no owner.
  for (const auto& comando : {cmdListarDonos(serial), cmdEstadoDasPoliticas(serial)}) {
    if (auto resposta = rodarAdb(adb, comando, tempos)) dono = donoDaTV(*resposta);
    if (!dono.empty()) break;
  }
  // The app may own the set from an earlier install; the refusal to set it again then still means
  // full protection.
  if (dono == app.Pacote) {
    relatar(app.Nome + kProtecaoCompleta);
  } else if (!dono.empty()) {
    relatar(app.Nome + formatar(kOutroDono, dono.c_str()));
  } else {
    // Reached when neither question yielded a name.
    relatar(app.Nome + kDonoDesconhecido);
  }
}

// The answers to the two grants are dropped, so a refusal there neither shows nor stops the owner
// step; only the owner's outcome is reported.
void configurarPequenos(const std::string& adb, const std::string& serial, const Relatar& relatar,
                        const portal::appDaTV& app, const Tempos& tempos) {
  (void)rodarAdb(adb, cmdPermitir(serial, app.Pacote, kEstatisticasDeUso), tempos);
  (void)rodarAdb(adb, cmdPermitir(serial, app.Pacote, kSobreposicao), tempos);
  auto resposta = rodarAdb(adb, cmdDono(serial, app.Pacote), tempos);
  // Without an answer there is no text to judge, so the runner's own error is quoted as the
  // reason.
  if (!resposta) {
    relatar(app.Nome + kProtecaoParcial + resposta.error().texto + ").");
    return;
  }
  switch (julgarDono(*resposta)) {
    case Dono::Completa:
      relatar(app.Nome + kProtecaoCompleta);
      break;
    case Dono::Conta:
      relatar(app.Nome + kProtecaoComConta);
      break;
    case Dono::JaDefinido:
      relatarDonoJaDefinido(adb, serial, relatar, app, tempos);
      break;
    case Dono::Parcial:
      relatar(app.Nome + kProtecaoParcial + linhaDaExcecao(*resposta) + ").");
      break;
  }
}

}  // namespace

void depoisDeInstalar(const std::string& adb, const std::string& serial, const Relatar& relatar,
                      const portal::appDaTV& app, const Tempos& tempos) {
  if (app.Chave == portal::kChaveTV) configurarTV(adb, serial, relatar, app, tempos);
  if (app.Chave == portal::kChavePequenos) configurarPequenos(adb, serial, relatar, app, tempos);
}

}  // namespace qrv::android
