#include "android/consultar.h"

#include <filesystem>

#include "android/comandos.h"
#include "android/conectar.h"
#include "android/instalar_app.h"
#include "android/leitura.h"
#include "android/provisionar.h"
#include "android/rodar.h"
#include "android/servidor.h"
#include "base/processo.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

// error: device '127.0.0.31:5555' not found
bool semTransporte(std::string_view resposta) { return resposta.find("not found") != std::string_view::npos; }

bool pronta(const std::string& adb, const std::string& serial, const Tempos& tempos) {
  auto estado = rodarAdb(adb, cmdEstado(serial), tempos);
  return estado && estadoDaTV(*estado) == Estado::Pronta;
}

vistaDaAndroid ler(const std::string& adb, const std::string& serial, const std::vector<portal::appDaTV>& apps,
                   const std::string& serie, const Tempos& tempos) {
  vistaDaAndroid vista{.Serie = serie, .Apps = {}};
  for (const auto& app : apps) {
    // Pacote reaches the set's shell.
    if (!portal::textoUsavel(app.Pacote)) continue;
    auto versao = versaoNaAndroid(adb, serial, app.Pacote, tempos);
    if (!versao || versao->Codigo == 0) continue;
    vista.Apps.push_back({app.Chave, versao->Nome.empty() ? std::to_string(versao->Codigo) : versao->Nome});
  }
  return vista;
}

}  // namespace

consultaDaAndroid consultarAndroid(const std::string& adb, const std::string& endereco,
                                   const std::vector<portal::appDaTV>& apps, const std::string& serieEsperada,
                                   bool conectar, const Tempos& tempos) {
  const std::string serial = endereco + ":" + std::to_string(kPortaClassica);
  bool conectamos = false;
  auto estado = rodarAdb(adb, cmdEstado(serial), tempos);
  if (!estado) return {Atendeu::Fora, {}};
  if (estadoDaTV(*estado) != Estado::Pronta) {
    // A transport in another state belongs to someone's wait (an install asking on the set):
    // a connect or a disconnect here would cut it.
    if (!semTransporte(*estado)) return {Atendeu::Ocupada, {}};
    if (!conectar) return {Atendeu::Fora, {}};
    auto conexao = rodarAdb(adb, cmdConectar(serial), tempos);
    if (!conexao || !conectou(*conexao)) {
      (void)rodarAdb(adb, cmdDesconectar(serial), tempos);
      return {Atendeu::Fora, {}};
    }
    conectamos = true;
    if (!pronta(adb, serial, tempos)) {
      // The set did not take this computer's key silently: drop the transport at once, so that
      // nothing keeps the question on its screen.
      (void)rodarAdb(adb, cmdDesconectar(serial), tempos);
      return {Atendeu::Recusou, {}};
    }
  }
  auto serie = rodarAdb(adb, cmdNumeroDeSerie(serial), tempos);
  std::string numero = serie ? std::string(aparar(ultimaLinha(*serie))) : std::string();
  // A shell that failed prints its error, not a serial.
  if (numero.find(' ') != std::string::npos || numero.find(':') != std::string::npos) numero.clear();
  consultaDaAndroid consulta;
  if (!serieEsperada.empty() && !numero.empty() && numero != serieEsperada) {
    consulta.Desfecho = Atendeu::OutraTV;
    consulta.Vista.Serie = numero;
  } else {
    consulta.Desfecho = Atendeu::Vista;
    consulta.Vista = ler(adb, serial, apps, numero, tempos);
  }
  if (conectamos) (void)rodarAdb(adb, cmdDesconectar(serial), tempos);
  return consulta;
}

std::optional<std::string> adbParaConsultar(const Tempos& tempos) {
  std::error_code erro;
  if (!std::filesystem::exists(caminhoDoAdb(), erro) && processo::acharPrograma("adb").empty()) return std::nullopt;
  auto adb = garantirAdb([](const std::string&) {});
  if (!adb) return std::nullopt;
  if (!iniciarServidorAdb(*adb, tempos)) return std::nullopt;
  return *adb;
}

}  // namespace qrv::android
