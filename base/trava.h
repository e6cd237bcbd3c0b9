#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/descritor.h"
#include "base/erro.h"

namespace qrv {

// An exclusive lock (flock) on a file, held from the moment it is taken until it is dropped, or
// until the process ends whatever way. flock belongs to the open file, so two holds of the same
// file exclude each other within one process as well as across processes. The file itself stays
// on disk: only the lock matters. Move-only; safe to use from any thread, one holder per object.
class TravaDeArquivo {
 public:
  // Opens `arquivo` (creating it with `modo`) and waits for the lock. The only error is a file that
  // cannot be opened, with the user's sentence for the cause. A file system without flock gives a
  // hold that guards nothing, which only loses the exclusion.
  static Resultado<TravaDeArquivo> esperar(const std::filesystem::path& arquivo, mode_t modo = 0644);

  // The lock if no one holds it now; nothing when another holder has it or the file cannot be
  // opened.
  static std::optional<TravaDeArquivo> tentar(const std::filesystem::path& arquivo, mode_t modo = 0644);

  // Whether the locked file is still the one at its path: a holder before us may have renamed or
  // removed it while we waited, and then holding this lock excludes no one.
  bool aindaNoCaminho() const;

  int descritor() const { return arquivo_.descritor(); }
  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  TravaDeArquivo(Descritor arquivo, std::filesystem::path caminho)
      : arquivo_(std::move(arquivo)), caminho_(std::move(caminho)) {}

  Descritor arquivo_;
  std::filesystem::path caminho_;
};

}  // namespace qrv
