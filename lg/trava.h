#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/trava.h"

// Work on one of the data folder's files that takes turns with every other thread of this process
// (a mutex of the caller's, one per file) and with every other process (flock on "<file>.trava"),
// such as the renewal mode, a second window of the program or a test's helper.
namespace qrv::lg {

class TravaDoArquivo {
 public:
  // Blocks until both are held. Without a lock file (a folder that cannot be written) only the
  // mutex is taken: the writes that follow fail as well.
  TravaDoArquivo(std::mutex& mu, const std::filesystem::path& arquivo);
  TravaDoArquivo(const TravaDoArquivo&) = delete;
  TravaDoArquivo& operator=(const TravaDoArquivo&) = delete;

 private:
  std::lock_guard<std::mutex> trava_;
  std::optional<TravaDeArquivo> entreProcessos_;
};

}  // namespace qrv::lg
