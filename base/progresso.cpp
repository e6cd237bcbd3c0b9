#include "base/progresso.h"

namespace qrv::progresso {

namespace {
thread_local Receptor* atual = nullptr;
}

NesteFio::NesteFio(Receptor* receptor) : anterior_(atual) { atual = receptor; }

NesteFio::~NesteFio() { atual = anterior_; }

void transferido(std::uint64_t feito, std::uint64_t total) {
  if (atual) atual->transferido(feito, total);
}

void esperando(std::chrono::seconds limite) {
  if (atual) atual->esperando(limite);
}

std::function<void(std::uint64_t, std::uint64_t)> daTransferencia() {
  if (!atual) return {};
  // Bound to the receiver itself: the callback may be copied, but it is used while the transfer
  // runs, inside the receiver's lifetime on this thread.
  Receptor* receptor = atual;
  return [receptor](std::uint64_t feito, std::uint64_t total) { receptor->transferido(feito, total); };
}

}  // namespace qrv::progresso
