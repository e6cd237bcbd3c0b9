#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/erro.h"
#include "base/relatar.h"
#include "update/trocar.h"

// The installer's self-update: the newest published build replaces the running one.
namespace qrv::update {

using qrv::Relatar;

// Time between starting the new copy and ending this process, so the task is seen to succeed.
inline constexpr std::chrono::milliseconds kEsperaAntesDeSair{1500};

struct Opcoes {
  // Ends the process with the status; the program passes its immediate exit (empty: flush the
  // standard streams and _Exit). Called once, from a thread of its own, `Espera` after a
  // successful swap.
  std::function<void(int status)> Sair;
  std::chrono::milliseconds Espera = kEsperaAntesDeSair;
  // The running program, links resolved; the platform's answer when empty.
  std::filesystem::path Executavel;
  // Whether other tasks are still running: an update ends the process, and them with it.
  std::function<bool()> Ocupado;
  Limites Prazos;
};

// The sentence an install started during a self-update ends with.
inline constexpr const char* kSeAtualizando = "o instalador está se atualizando: espere um pouco";

// Whether a self-update is under way in this process: from the start of `atualizarInstalador`
// until it fails, or, after a success, until the process ends. Installs refuse to start then.
bool seAtualizando();

// The self-update job: reads the published installer version, checks that the program runs from
// a place this user can replace, downloads the newer build into the data folder, swaps the program and
// starts the new copy; the process then ends `Espera` later. It refuses while other tasks run.
// One runs at a time, in this process and across processes: a second call while one is under way
// (or has succeeded and the process is about to end) fails at once with a sentence that says so.
Resultado<> atualizarInstalador(const Relatar& relatar, const Opcoes& opcoes);

}  // namespace qrv::update
