/*
 * Polls the set's state until it is ready or time runs out. Each round turns adb's answer into an
 * Estado, which decides between returning, prompting, reconnecting or just pausing. Running out of
 * time goes through semPermissao, which builds the error and may renew the connection first.
 */
#include "android/permissao.h"

#include <thread>

#include "android/comandos.h"
#include "android/conectar.h"
#include "android/leitura.h"
#include "android/rodar.h"
#include "base/progresso.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

constexpr const char* kNinguemAceitou = "ninguém aceitou o pedido na TV a tempo (%s)";
constexpr const char* kPerguntaDeNovo =
    ". A TV vai perguntar de novo: marque \"Sempre permitir deste computador\", aperte OK e clique em Instalar outra "
    "vez";
constexpr const char* kPedePermissao =
    "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no controle.";

// Fails on every path. The hint that the set will ask again is added only when conectarDeNovo
// yields true; an error from it replaces the timeout sentence.
Resultado<> semPermissao(const std::string& adb, const std::string& serial, const std::string& resposta, Estado estado,
                         const Tempos& tempos) {
  std::string erro = formatar(kNinguemAceitou, resposta.c_str());
  if (estado != Estado::Permissao) return falha(erro);
  auto deNovo = conectarDeNovo(adb, serial, tempos);
  if (!deNovo) return std::unexpected(deNovo.error());
  if (*deNovo) erro += kPerguntaDeNovo;
  return falha(erro);
}

}  // namespace

Resultado<> esperarPermissao(const std::string& adb, const std::string& serial, const Relatar& relatar,
                             const Tempos& tempos) {
  auto prazo = std::chrono::steady_clock::now() + tempos.Permissao;
  bool avisado = false;
  while (true) {
    auto resposta = rodarAdb(adb, cmdEstado(serial), tempos);
    if (!resposta) return std::unexpected(resposta.error());
    Estado estado = estadoDaTV(*resposta);
    if (estado == Estado::Pronta) return {};
    // Tested after the ready case, so a set that turns ready on the last query still passes, and
    // even a zero limit gets one query.
    if (std::chrono::steady_clock::now() >= prazo) return semPermissao(adb, serial, *resposta, estado, tempos);
    if (estado == Estado::Permissao && !avisado) {
      relatar(kPedePermissao);
      progresso::esperando(std::chrono::duration_cast<std::chrono::seconds>(tempos.Permissao));
      avisado = true;
    }
    if (estado == Estado::Reconectar) {
      // Only a failed run ends the wait here; the text adb answers is ignored, and the next state
      // query judges the outcome.
      if (auto de = rodarAdb(adb, cmdReconectar(serial), tempos); !de) return std::unexpected(de.error());
    }
    std::this_thread::sleep_for(tempos.PausaDoEstado);
  }
}

}  // namespace qrv::android
