#pragma once

#include <chrono>
#include <string>

#include "base/erro.h"

namespace qrv::tcp {

// An open socket, closed when dropped.
class Conexao {
 public:
  explicit Conexao(int descritor) : descritor_(descritor) {}
  Conexao(Conexao&& outra) noexcept : descritor_(outra.descritor_) { outra.descritor_ = -1; }
  Conexao& operator=(Conexao&& outra) noexcept;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  ~Conexao();
  int descritor() const { return descritor_; }

 private:
  int descritor_;
};

// Connects to an IPv4 address text and port, giving up when `limite` has passed. The error text
// is the platform's ("Connection refused", or a time-out text).
Resultado<Conexao> conectar(const std::string& endereco, int porta, std::chrono::milliseconds limite);

}  // namespace qrv::tcp
