#pragma once

#include <chrono>

// Every wait and time limit of the Android installer, with the product's values as defaults.
// Operations take a Tempos so that tests can shorten the waits without changing the product.
namespace qrv::android {

// One `adb connect` attempt; the tool is killed when it passes.
inline constexpr std::chrono::milliseconds kLimiteDaConexao = std::chrono::seconds(6);
// After a pairing, adb's service listing is read for this long, with this pause between passes.
inline constexpr std::chrono::milliseconds kJanelaDoMdns = std::chrono::seconds(8);
inline constexpr std::chrono::milliseconds kPausaDoMdns = std::chrono::seconds(2);
// One TCP probe of the port scan.
inline constexpr std::chrono::milliseconds kLimiteDaSonda = std::chrono::milliseconds(400);
// Time the user has to allow debugging on the set, counted from the connection.
inline constexpr std::chrono::milliseconds kEsperaDaPermissao = std::chrono::seconds(120);
// Pause between two `get-state` checks.
inline constexpr std::chrono::milliseconds kPausaDoEstado = std::chrono::seconds(2);

// adb's client reads its server's answers without a time limit, and `pair` waits for the set
// without one: every run gets a limit, after which the tool is killed.
// The server's own steps: start-server, get-state, mdns services, pair, the reconnect, disconnect.
inline constexpr std::chrono::milliseconds kLimiteDoServidor = std::chrono::seconds(30);
// Commands that run on the set: pm path, dumpsys, appops, dpm, monkey.
inline constexpr std::chrono::milliseconds kLimiteNaTV = std::chrono::seconds(60);
// Sending and installing one package.
inline constexpr std::chrono::milliseconds kLimiteDaInstalacao = std::chrono::minutes(10);
// `adb version` only reads the tool's own files; a tool that hangs there is not one to use.
inline constexpr std::chrono::milliseconds kLimiteDaVersao = std::chrono::seconds(6);

struct Tempos {
  std::chrono::milliseconds Conexao = kLimiteDaConexao;
  std::chrono::milliseconds JanelaDoMdns = kJanelaDoMdns;
  std::chrono::milliseconds PausaDoMdns = kPausaDoMdns;
  std::chrono::milliseconds Sonda = kLimiteDaSonda;
  std::chrono::milliseconds Permissao = kEsperaDaPermissao;
  std::chrono::milliseconds PausaDoEstado = kPausaDoEstado;
  std::chrono::milliseconds Servidor = kLimiteDoServidor;
  std::chrono::milliseconds NaTV = kLimiteNaTV;
  std::chrono::milliseconds Instalacao = kLimiteDaInstalacao;
  std::chrono::milliseconds Versao = kLimiteDaVersao;
};

}  // namespace qrv::android
