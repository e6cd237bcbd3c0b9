/*
 * Takes the caller's mutex, then a file lock, and releases them in reverse order.
 */
#include "lg/trava.h"

namespace qrv::lg {

TravaDoArquivo::TravaDoArquivo(std::mutex& mu, const std::filesystem::path& arquivo) : trava_(mu) {
  // For lg.json this locks lg.json.trava, which stays put when lg.json is replaced.
  if (auto entreProcessos = TravaDeArquivo::esperar(arquivo.string() + ".trava", 0600)) {
    entreProcessos_.emplace(std::move(*entreProcessos));
  }
}

}  // namespace qrv::lg
