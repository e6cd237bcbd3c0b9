#include "android/configurar.h"

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"

namespace qrv::android {

namespace {

constexpr const char* kPropagandaLiberada = ": liberada a propaganda por cima de outros apps.";
constexpr const char* kPropagandaNegada = ": não consegui liberar a propaganda por cima de outros apps (";
constexpr const char* kProtecaoCompleta = "Pequenos Quorvanos: proteção completa ligada (o app é o dono da TV).";
constexpr const char* kProtecaoComConta =
    "Pequenos Quorvanos: proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta Google "
    "e rode o instalador de novo.";
constexpr const char* kProtecaoParcial = "Pequenos Quorvanos: proteção parcial (";

// The line quoted from a refusal: the exception's own line, or the runner's error.
std::string citacao(const Resultado<std::string>& resposta) {
  return resposta ? linhaDaExcecao(*resposta) : resposta.error().texto;
}

void configurarTV(const std::string& adb, const std::string& serial, const Relatar& relatar,
                  const portal::appDaTV& app, const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdPermitir(serial, app.Pacote, kSobreposicao), tempos);
  if (resposta && resposta->empty()) {
    relatar(app.Nome + kPropagandaLiberada);
  } else {
    relatar(app.Nome + kPropagandaNegada + citacao(resposta) + ").");
  }
}

void configurarPequenos(const std::string& adb, const std::string& serial, const Relatar& relatar,
                        const portal::appDaTV& app, const Tempos& tempos) {
  (void)rodarAdb(adb, cmdPermitir(serial, app.Pacote, kEstatisticasDeUso), tempos);
  (void)rodarAdb(adb, cmdPermitir(serial, app.Pacote, kSobreposicao), tempos);
  auto resposta = rodarAdb(adb, cmdDono(serial, app.Pacote), tempos);
  if (!resposta) {
    relatar(kProtecaoParcial + resposta.error().texto + ").");
    return;
  }
  switch (julgarDono(*resposta)) {
    case Dono::Completa:
      relatar(kProtecaoCompleta);
      break;
    case Dono::Conta:
      relatar(kProtecaoComConta);
      break;
    case Dono::Parcial:
      relatar(kProtecaoParcial + linhaDaExcecao(*resposta) + ").");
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
