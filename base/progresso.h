#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// How far the current step of the work running on this thread has gone, for whoever shows it
// (the task the work belongs to). Installers report where they can see it; where no receiver is
// installed on the thread the reports cost a check and go nowhere.
namespace qrv::progresso {

// Called on the working thread; must be cheap (a transfer reports many times a second).
class Receptor {
 public:
  virtual ~Receptor() = default;
  // Bytes of a transfer done so far, of `total` (0 when the size is not known).
  virtual void transferido(std::uint64_t feito, std::uint64_t total) = 0;
  // The step waits for something it cannot see (the user at the set), for at most `limite`.
  virtual void esperando(std::chrono::seconds limite) = 0;
};

// Installs a receiver for this thread while it lives; the earlier one comes back afterwards.
class NesteFio {
 public:
  explicit NesteFio(Receptor* receptor);
  ~NesteFio();
  NesteFio(const NesteFio&) = delete;
  NesteFio& operator=(const NesteFio&) = delete;

 private:
  Receptor* anterior_;
};

void transferido(std::uint64_t feito, std::uint64_t total);
void esperando(std::chrono::seconds limite);

// A callback bound to this thread's receiver, for transfers a library drives (libcurl calls it on
// this same thread); empty when there is none, so the caller can skip the reports altogether.
std::function<void(std::uint64_t feito, std::uint64_t total)> daTransferencia();

}  // namespace qrv::progresso
