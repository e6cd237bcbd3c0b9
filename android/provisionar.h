#pragma once

#include <filesystem>
#include <string>

#include "android/relatar.h"
#include "base/erro.h"

// Finding or fetching the adb tool.
namespace qrv::android {

// The data folder's copy of adb: <data folder>/platform-tools/adb. Pure; touches no file.
std::filesystem::path caminhoDoAdb();

// Only an adb of this major version or later pairs and lists services; an older one on the
// search path (Debian 12 ships 29) is passed over.
inline constexpr int kVersaoMinimaDoAdb = 30;

// The adb to use: the data folder's copy, else a recent enough adb on the search path, else
// Google's platform-tools downloaded and unpacked into the data folder (reported once, before
// the download). One provisioning runs at a time, in this process and across processes. Safe to
// call from any thread.
Resultado<std::string> garantirAdb(const Relatar& relatar);

// Removes the platform-tools archive and its partial file that earlier versions left in
// `pastaDeDados` after a failed or interrupted download, unless a provisioning runs now.
void varrerRestosDoAdb(const std::filesystem::path& pastaDeDados);

// Unpacks the "platform-tools/" files of a zip archive into `pastaDeDados`. Only regular files
// whose names begin with "platform-tools/" and hold no ".." are written; the folder is built
// beside its place and moved there once every entry was written, replacing an older one.
Resultado<> desempacotarPlatformTools(const std::filesystem::path& zip, const std::filesystem::path& pastaDeDados);

}  // namespace qrv::android
