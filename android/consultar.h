#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "android/tempos.h"
#include "portal/catalogo.h"

// Looking at a set that already trusts this computer, with no one at it: who it is and which of
// our apps it holds. Never pairs, never scans ports, never waits for the user.
namespace qrv::android {

// A look is not worth an install's long waits: a set that stalls only leaves its card as it was.
inline constexpr std::chrono::milliseconds kLimiteDaOlhada = std::chrono::seconds(10);
inline Tempos temposDaOlhada() {
  Tempos tempos;
  tempos.Servidor = kLimiteDaOlhada;
  tempos.NaTV = kLimiteDaOlhada;
  return tempos;
}

struct appNaAndroid {
  std::string Chave;   // the catalogue's key
  std::string Versao;  // the set's versionName (its version code when it has no name)
};

struct vistaDaAndroid {
  // What the set calls itself (ro.serialno); empty when it keeps it from the shell.
  std::string Serie;
  // The catalogue's apps found on the set; those looked for and absent are not here.
  std::vector<appNaAndroid> Apps;
};

enum class Atendeu {
  Vista,      // the set was ready: `Vista` holds what it said
  Fora,       // nothing took the connection (a set off, or gone from that address)
  Recusou,    // a transport came up but not ready (the set asks, or refused this computer)
  Ocupada,    // adb already holds a transport for it in another state: left alone
  OutraTV,    // a ready set whose serial is not `serieEsperada`: another set has the address now
};

struct consultaDaAndroid {
  Atendeu Desfecho = Atendeu::Fora;
  vistaDaAndroid Vista;
};

// The set at `endereco`, port 5555, with the adb at `adb`: a transport adb holds ready is used as
// it is; with none, one connect, kept only when the set is ready at once ("device"), and dropped
// after reading, so that the set is left as it was found. Any other state after the connect is
// disconnected at once. `serieEsperada`, when given, must match before any app is read. Without
// `conectar` only a transport adb holds ready is used (the end of an install). Runs on the calling
// thread; costs at most one connect limit and a few commands on the set.
consultaDaAndroid consultarAndroid(const std::string& adb, const std::string& endereco,
                                   const std::vector<portal::appDaTV>& apps, const std::string& serieEsperada = {},
                                   bool conectar = true, const Tempos& tempos = temposDaOlhada());

// The adb an earlier install used: the data folder's copy or one on the search path, with our
// server running. None when there is no adb here (a refresh never downloads one).
std::optional<std::string> adbParaConsultar(const Tempos& tempos = temposDaOlhada());

}  // namespace qrv::android
