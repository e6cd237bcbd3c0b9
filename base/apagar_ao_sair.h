#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace qrv {

// Removes a file or a folder with its content when dropped, whatever way the scope ends; an empty
// path removes nothing. Errors are ignored: what it removes is a leftover of our own.
struct ApagarAoSair {
  explicit ApagarAoSair(std::filesystem::path alvo) : caminho(std::move(alvo)) {}
  ApagarAoSair(const ApagarAoSair&) = delete;
  ApagarAoSair& operator=(const ApagarAoSair&) = delete;
  ~ApagarAoSair() {
    std::error_code erro;
    if (!caminho.empty()) std::filesystem::remove_all(caminho, erro);
  }

  std::filesystem::path caminho;
};

}  // namespace qrv
