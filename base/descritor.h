#pragma once

#include <unistd.h>

#include <utility>

namespace qrv {

// An open file descriptor (file or socket), closed when dropped. Move-only.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int descritor) : descritor_(descritor) {}
  Descritor(Descritor&& outro) noexcept : descritor_(std::exchange(outro.descritor_, -1)) {}
  Descritor& operator=(Descritor&& outro) noexcept {
    if (this != &outro) {
      fechar();
      descritor_ = std::exchange(outro.descritor_, -1);
    }
    return *this;
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor() { fechar(); }

  int descritor() const { return descritor_; }  // -1 when none is held

 private:
  void fechar() {
    if (descritor_ >= 0) ::close(descritor_);
    descritor_ = -1;
  }

  int descritor_ = -1;
};

}  // namespace qrv
