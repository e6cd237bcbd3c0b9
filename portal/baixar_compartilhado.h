#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "portal/baixar.h"

namespace qrv::portal {

// A downloaded package in use. The file stays on disk, unchanged, while any holder keeps this;
// the last holder to let go removes it.
using PacoteEmUso = std::shared_ptr<const std::filesystem::path>;

// Downloads `endereco` into this process's folder of `pasta` (pastaDoProcesso) under a name of its
// own made from `nome` ("tv.apk" becomes "tv-N.apk"), through `baixar` (with its `limite` and
// `teto`). Callers that ask for the same address and `versao` while an earlier caller's download
// is running or its file is still held get that same file, and no new request reaches the portal; a failed download's error goes to everyone who waited for it, and
// the next caller tries afresh. Another version, or the same one once every holder has let go,
// gets a new file: a file someone holds is never written again. Safe to call from any thread;
// waiting callers hold no lock.
// A download asked for ahead of need (encomendar). It runs on a thread of its own while the caller
// does other work; receber() waits for it. Dropped without receber(), the caller gives its interest
// up: the transfer stops, and its partial file goes, once nobody sharing it wants it any more. Not
// shared between threads: one caller, one Encomenda.
class Encomenda {
 public:
  Encomenda() = default;
  Encomenda(Encomenda&& outra) noexcept;
  Encomenda& operator=(Encomenda&& outra) noexcept;
  ~Encomenda();
  Encomenda(const Encomenda&) = delete;
  Encomenda& operator=(const Encomenda&) = delete;

  // Waits for the download's end, telling this thread's progress receiver how far it has gone, and
  // gives its file (or its error). Call it once; an empty Encomenda answers an error.
  Resultado<PacoteEmUso> receber();

  struct Entrada;

 private:
  friend Encomenda encomendar(const std::string&, const std::string&, const std::filesystem::path&, const std::string&,
                              std::string_view, std::chrono::milliseconds, std::uint64_t);
  void desistir();

  std::shared_ptr<Entrada> entrada_;
  std::optional<Erro> erro_;  // when there was nothing to wait for
};

// Starts (or joins) the download that baixarCompartilhado would make, with the same sharing, and
// returns at once. Where no thread can be made, the download runs on the calling thread before
// this returns.
Encomenda encomendar(const std::string& endereco, const std::string& versao, const std::filesystem::path& pasta,
                     const std::string& nome, std::string_view assinatura,
                     std::chrono::milliseconds limite = kLimiteDownload, std::uint64_t teto = kMaiorDownload);

// encomendar, then receber.
Resultado<PacoteEmUso> baixarCompartilhado(const std::string& endereco, const std::string& versao,
                                           const std::filesystem::path& pasta, const std::string& nome,
                                           std::string_view assinatura,
                                           std::chrono::milliseconds limite = kLimiteDownload,
                                           std::uint64_t teto = kMaiorDownload);

}  // namespace qrv::portal
