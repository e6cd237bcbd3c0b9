#include "android/servidor.h"

#include <mutex>
#include <optional>

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "base/trava.h"

namespace qrv::android {

namespace {

constexpr const char* kNaoIniciou =
    "não consegui iniciar o servidor do adb: feche outros programas que usam o adb (como o Android Studio) e "
    "tente de novo (%s)";

Resultado<bool> tentarIniciar(const std::string& adb, const Tempos& tempos, std::string& resposta) {
  auto r = rodarAdb(adb, cmdIniciar(), tempos);
  if (!r) return std::unexpected(r.error());
  resposta = *r;
  return servidorIniciou(resposta);
}

}  // namespace

Resultado<> iniciarServidorAdb(const std::string& adb, const Tempos& tempos) {
  // Two clients that both find no server both start one, and the loser prints "cannot connect to
  // daemon": starts take turns. The mutex covers a data folder where no lock file can be made.
  static std::mutex estaMaquina;
  std::lock_guard vez(estaMaquina);
  std::optional<TravaDeArquivo> outrosProcessos;
  if (auto pasta = plataforma::garantirPastaDeDados()) {
    if (auto trava = TravaDeArquivo::esperar(*pasta / "adb-servidor.trava")) outrosProcessos = std::move(*trava);
  }

  std::string resposta;
  auto iniciou = tentarIniciar(adb, tempos, resposta);
  if (!iniciou) return std::unexpected(iniciou.error());
  // A server started by an adb that is not ours (another program, or a previous version) may be
  // going away just as we asked: the second run finds the new server or starts it.
  if (!*iniciou) iniciou = tentarIniciar(adb, tempos, resposta);
  if (!iniciou) return std::unexpected(iniciou.error());
  if (!*iniciou) return falha(formatar(kNaoIniciou, ultimaLinha(resposta).c_str()));
  return {};
}

}  // namespace qrv::android
