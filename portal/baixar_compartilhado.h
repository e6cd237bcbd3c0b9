#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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
Resultado<PacoteEmUso> baixarCompartilhado(const std::string& endereco, const std::string& versao,
                                           const std::filesystem::path& pasta, const std::string& nome,
                                           std::string_view assinatura,
                                           std::chrono::milliseconds limite = kLimiteDownload,
                                           std::uint64_t teto = kMaiorDownload);

}  // namespace qrv::portal
