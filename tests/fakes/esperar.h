#pragma once

#include <chrono>
#include <thread>

namespace qrv::fakes {

// Polls `condicao` until it holds or `limite` has passed; returns its last value. Tests wait
// with this instead of sleeping a fixed time.
template <class Condicao>
bool esperarAte(Condicao condicao, std::chrono::milliseconds limite = std::chrono::seconds(5)) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (!condicao()) {
    if (std::chrono::steady_clock::now() >= prazo) return condicao();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qrv::fakes
