#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qrv::fakes {

// A Roku developer installer on port 80 written on a bare socket, to see what crosses the wire.
// As real sets do, it answers an unauthorised request with a Digest challenge (qop "auth") and
// closes the connection at once, without reading the request's body; with `leSemSenha` it reads
// that body to its end first, as a patient server would. An authorised upload is read whole and
// answered with the installer's success page. One connection at a time. Started by the
// constructor, stopped by the destructor.
class InstaladorQueFecha {
 public:
  // Throws std::runtime_error when the address and port cannot be bound.
  InstaladorQueFecha(const std::string& endereco, std::string senha, bool leSemSenha = false);
  ~InstaladorQueFecha();
  InstaladorQueFecha(const InstaladorQueFecha&) = delete;
  InstaladorQueFecha& operator=(const InstaladorQueFecha&) = delete;

  // Every byte read from every connection, headers included.
  size_t bytesRecebidos() const { return bytes_; }
  int desafios() const { return desafios_; }
  int envios() const { return envios_; }  // authorised uploads answered

 private:
  void atender(int conexao);

  std::string senha_;
  bool leSemSenha_;
  int escuta_ = -1;
  int parar_ = -1;  // eventfd that wakes the accepting thread
  int proximo_ = 0;
  std::atomic<size_t> bytes_{0};
  std::atomic<int> desafios_{0}, envios_{0};
  std::thread linha_;
};

}  // namespace qrv::fakes
