#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace qrv::fakes {

// Runs `servidor.listen_after_bind()` (a cpp-httplib server already bound) on `linha` and returns
// once it serves. A server that stops before serving makes this throw std::runtime_error with
// `motivo`, instead of leaving the caller waiting for ever, or a later stop() lost (it would be,
// before the loop runs) and its join hanging.
template <class Servidor>
void servirEmLinha(Servidor& servidor, std::thread& linha, const std::string& motivo) {
  auto terminou = std::make_shared<std::atomic<bool>>(false);
  linha = std::thread([&servidor, terminou] {
    servidor.listen_after_bind();
    *terminou = true;
  });
  while (!servidor.is_running()) {
    if (*terminou) {
      linha.join();
      throw std::runtime_error(motivo);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qrv::fakes
