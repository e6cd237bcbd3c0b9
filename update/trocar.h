#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/erro.h"
#include "update/iniciar.h"
#include "update/unidade.h"
#include "update/versao.h"

// Swapping the installed program for the one in a downloaded archive, and starting the new copy.
namespace qrv::update {

struct Limites {
  std::chrono::milliseconds Versao = kLimiteDaVersao;
  std::chrono::milliseconds Inicio = kLimiteDoInicio;
};

// The two ways, callable on any system (each runs only its own system's tools, found on the
// search path). `executavel` is the running program with links resolved; `dados` the data folder.
// The archive is unpacked beside the unit and flushed to the disk, the new copy must answer its
// version (newer than this one's) before anything moves, `ocupado` is asked once more (true
// refuses with `recusa`), the two units trade places, and the old one is kept until the new one
// has printed its start line; if it does not in time, it is ended and the old one is put back.
// The archive is removed whatever the outcome once the program's place is known.
struct Troca {
  Limites Prazos;
  std::function<bool()> Ocupado;
  const char* Recusa = "";
};
Resultado<> trocarNoMac(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                        const std::filesystem::path& dados, const Troca& troca = {});
Resultado<> trocarNoLinux(const std::filesystem::path& zip, const std::filesystem::path& executavel,
                          const std::filesystem::path& dados, const Troca& troca = {});

}  // namespace qrv::update
