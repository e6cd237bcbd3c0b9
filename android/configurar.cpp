#include "android/configurar.h"

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/provisionar.h"

namespace qrv::android {

namespace {

constexpr const char* kPropagandaLiberada = ": liberada a propaganda por cima de outros apps.";
constexpr const char* kPropagandaNegada = ": não consegui liberar a propaganda por cima de outros apps (";
constexpr const char* kProtecaoCompleta = "Pequenos Quorvanos: proteção completa ligada (o app é o dono da TV).";
constexpr const char* kProtecaoComConta =
    "Pequenos Quorvanos: proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta Google "
    "e rode o instalador de novo.";
constexpr const char* kProtecaoParcial = "Pequenos Quorvanos: proteção parcial (";

void configurarTV(const std::string& adb, const std::string& serial, const Relatar& relatar,
                  const portal::appDaTV& app) {
  std::string resposta = rodarAdb(adb, argsPermitir(serial, app.Pacote, kSobreposicao));
  if (resposta.empty()) {
    relatar(app.Nome + kPropagandaLiberada);
  } else {
    relatar(app.Nome + kPropagandaNegada + ultimaLinha(resposta) + ").");
  }
}

void configurarPequenos(const std::string& adb, const std::string& serial, const Relatar& relatar,
                        const portal::appDaTV& app) {
  rodarAdb(adb, argsPermitir(serial, app.Pacote, kEstatisticasDeUso));
  rodarAdb(adb, argsPermitir(serial, app.Pacote, kSobreposicao));
  std::string resposta = rodarAdb(adb, argsDono(serial, app.Pacote));
  switch (julgarDono(resposta)) {
    case Dono::Completa:
      relatar(kProtecaoCompleta);
      break;
    case Dono::Conta:
      relatar(kProtecaoComConta);
      break;
    case Dono::Parcial:
      relatar(kProtecaoParcial + ultimaLinha(resposta) + ").");
      break;
  }
}

}  // namespace

Resultado<> depoisDeInstalar(const std::string& adb, const std::string& serial, const Relatar& relatar,
                             const portal::appDaTV& app) {
  if (app.Chave == portal::kChaveTV) configurarTV(adb, serial, relatar, app);
  if (app.Chave == portal::kChavePequenos) configurarPequenos(adb, serial, relatar, app);
  return {};
}

}  // namespace qrv::android
