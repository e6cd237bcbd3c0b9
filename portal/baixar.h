#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace qrv::portal {

// Covers the whole exchange, from connecting until the last byte of the body.
inline constexpr std::chrono::milliseconds kLimiteDownload = std::chrono::minutes(5);

// No package the installer fetches comes near this; a body past it is refused as it arrives, so a
// wrong or hostile address cannot fill the disk (or, for the sets that send a package from
// memory, the memory).
inline constexpr std::uint64_t kMaiorDownload = std::uint64_t{1} << 30;

// Leading bytes of the packages the installer fetches.
inline constexpr std::string_view kAssinaturaZip = "PK";
inline constexpr std::string_view kAssinaturaIpk = "!<arch>";

// Downloads `endereco` to `destino`: the body is streamed into destino + ".baixando", its first
// bytes are compared with `assinatura` (empty: no check), and only then is it renamed over the
// destination, so a failed download never replaces an earlier file. Errors are the user's
// sentences ("não consegui falar com o portal: confira se este computador está na internet...", "... respondeu 404", "o arquivo baixado de ... não é
// o esperado", "o arquivo baixado de ... é grande demais") or the system's text for file and copy
// failures; a failed copy leaves its partial temporary file behind, unless it was over `teto`.
//
// Downloads to the same destination take turns, within this process and across processes: a
// second one waits until the first has renamed its file, then downloads afresh. Within the process
// it waits before connecting, so the wait does not count against `limite`; a download by another
// process is waited for once the answer has come, inside the limit. Safe to call from any thread.
//
// `acompanhamento`, for a download on a thread of its own: its progress goes there instead of to
// this thread's receiver, and its question, asked at least once a second, stops the transfer when
// it answers true (the call then fails).
struct Acompanhamento {
  std::function<void(std::uint64_t feito, std::uint64_t total)> progresso;
  std::function<bool()> parar;
};
Resultado<> baixar(const std::string& endereco, const std::filesystem::path& destino,
                   std::string_view assinatura, std::chrono::milliseconds limite = kLimiteDownload,
                   std::uint64_t teto = kMaiorDownload, const Acompanhamento* acompanhamento = nullptr);

// The partial file a download to `destino` writes, and leaves behind when its copy fails; for
// callers that will not try that destination again.
std::filesystem::path arquivoParcial(const std::filesystem::path& destino);

}  // namespace qrv::portal
