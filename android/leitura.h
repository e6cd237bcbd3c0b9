#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/texto.h"

// Pure readers of adb's answers: no process, no file, no clock. Answers are judged by their text
// alone, because adb exits 0 on many failures (a refused connect among them).
namespace qrv::android {

// "connected to 127.0.0.31:5555" or "already connected to ...": a connection.
bool conectou(std::string_view resposta);

// "already connected to ...": adb already held a transport for the target, in whatever state.
bool jaConectado(std::string_view resposta);

// `start-server`: the server runs (it was running, or it started).
bool servidorIniciou(std::string_view resposta);

// "Successfully paired to 127.0.0.31:37123 [guid=adb-1A2B3C-xyz]".
bool pareou(std::string_view resposta);

// The debug ports that the service listing of `adb mdns services` announces for this address
// exactly, in the listing's order, duplicates kept.
std::vector<std::string> portasDoMdns(std::string_view resposta, std::string_view endereco);

// What an answer of `get-state` asks the installer to do.
enum class Estado {
  Pronta,      // exactly "device"
  Permissao,   // the set shows its "allow debugging?" dialog
  Reconectar,  // offline or not found: connect again
  Esperar,     // anything else: wait and ask again
};
Estado estadoDaTV(std::string_view resposta);

// `pm path`: the package is on the set.
bool pacotePresente(std::string_view resposta);

struct versaoDoPacote {
  long long Codigo = 0;  // 0: not installed, or no version code shown
  std::string Nome;
};
// `dumpsys package`: the first versionCode and the first versionName; the code's digits stand for
// the name when there is no name.
versaoDoPacote versaoNoDumpsys(std::string_view resposta);

// `install -r`: the set took the package.
bool instalou(std::string_view resposta);

// The line to quote when an install is refused: the last line holding "Failure", else the last
// line. adb writes its progress line on standard output, flushed at exit, after the failure line
// it wrote on standard error.
std::string linhaDaRecusa(std::string_view resposta);

// The line to quote when a shell command of the set (dpm, appops) is refused: the exception's own
// line, the last one holding "Exception" or "Error:" that is not a frame of the stack trace
// Android prints below it; else the last line.
std::string linhaDaExcecao(std::string_view resposta);

enum class Dono {
  Completa,    // the app became the set's device owner
  Conta,       // refused because the set has an account
  JaDefinido,  // the set has a device owner already: ours from an earlier run, or another app
  Parcial,     // any other refusal
};
// "Success" anywhere; otherwise the exception's line decides.
Dono julgarDono(std::string_view resposta);

// The package of the set's device owner in `dpm list-owners` (Android 11 and later) or, for older
// sets, `dumpsys device_policy`; empty when the answer names none.
std::string donoDaTV(std::string_view resposta);

// `monkey`: the package has no activity in that category.
bool semAtividades(std::string_view resposta);

// The major version of `adb version` ("Version 35.0.2-12147458" on its second line); 0 when absent.
int versaoDoAdb(std::string_view resposta);

// Shared with the other installers.
using qrv::ultimaLinha;

}  // namespace qrv::android
