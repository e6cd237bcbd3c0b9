#pragma once

#include <filesystem>

#include "base/erro.h"

// Where each running installer keeps its downloads, so that what a closed or crashed one left
// can be told from what a running one is using.
namespace qrv::portal {

// This process's folder for downloads: "baixando/<PID>-XXXXXX" in `pastaDeDados`, made on the
// first call for that data folder and locked until the process ends, whatever way it ends. The
// same folder on every later call. Safe from any thread.
Resultado<std::filesystem::path> pastaDoProcesso(const std::filesystem::path& pastaDeDados);

// Removes what installers that are no longer running left in `pastaDeDados`: every folder under
// "baixando" whose lock no one holds, and the "NOME-PID-N.ext" packages that earlier versions
// kept in the data folder itself, when no process of that number runs. What cannot be removed
// stays, silently; nothing a running installer holds is touched.
void varrerDownloadsOrfaos(const std::filesystem::path& pastaDeDados);

}  // namespace qrv::portal
