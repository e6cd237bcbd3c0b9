#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "android/relatar.h"
#include "android/tempos.h"
#include "base/erro.h"

// Reaching a set's debug service: the classic port, pairing, adb's service listing, a port scan.
namespace qrv::android {

inline constexpr int kPortaClassica = 5555;
inline constexpr int kPrimeiraPortaDaBusca = 30000;
inline constexpr int kUltimaPortaDaBusca = 49999;
inline constexpr int kTrabalhadoresDaBusca = 400;
inline constexpr size_t kFilaDaBusca = 512;

// The serial (address:port) of the connected set, or the error for the user. Tries port 5555,
// then pairs when both the pairing port and code are given, then the ports of adb's service
// listing, then every open port of 30000 to 49999 but the pairing port. `pronta`, when given, is
// told whether the connect step already saw the transport ready (`get-state` said "device").
Resultado<std::string> conectarAndroid(const std::string& adb, const std::string& endereco,
                                       const std::string& portaDePareamento, const std::string& codigo,
                                       const Relatar& relatar, const Tempos& tempos = {}, bool* pronta = nullptr);

// One connect attempt to the target, killed when the connect limit passes; whether a usable
// connection was made. "already connected" counts only when `get-state` says "device"; any other
// transport already there (a dismissed dialog, a half-open transport) is dropped and made once
// more, so that the set asks again. A connect that did not connect is followed by
// `adb disconnect`. Errors: a step the adb server answers ran out of time. `pronta`, when given,
// is told whether `get-state` said "device" on the way.
Resultado<bool> tentarConectar(const std::string& adb, const std::string& alvo, const Tempos& tempos = {},
                               bool* pronta = nullptr);

// `adb disconnect`, then one connect attempt; whether it connected (when not, the target is
// disconnected again). A set whose dialog was dismissed shows it anew.
Resultado<bool> conectarDeNovo(const std::string& adb, const std::string& alvo, const Tempos& tempos = {});

// The debug ports that adb's service listing announces for this address.
Resultado<std::vector<std::string>> portasPorMdns(const std::string& adb, const std::string& endereco,
                                                  const Tempos& tempos = {});

// The ports of the range that accept a TCP connection, in the order the connections succeeded.
// Runs 400 probes at a time on threads of its own and returns when all have ended.
std::vector<std::string> portasAbertas(const std::string& endereco, int primeira, int ultima,
                                       std::chrono::milliseconds limite = kLimiteDaSonda);

}  // namespace qrv::android
