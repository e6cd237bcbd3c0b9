#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "android/relatar.h"
#include "android/tempos.h"
#include "base/plataforma.h"
#include "portal/catalogo.h"
#include "tests/apoio/apoio.h"
#include "tests/apoio/zip.h"
#include "tests/portal/portal_falso.h"

// What the Android flow tests share: a fresh home and data folder, the fake adb installed as the
// data folder's adb and driven by a scenario, a fake portal serving packages, and the progress
// lines collected.
namespace qrv::teste {

// Waits short enough for tests; the connect limit still leaves a slow machine time to start adb.
android::Tempos temposDeTeste();

using entradaZip = entradaDoZip;

// Google's package as far as the installer cares: the fake adb as the tool, and a library beside it.
std::string platformToolsFalso();
// The package's path on the repository for the system the tests run on.
inline const std::string kCaminhoDoPlatformTools =
    std::string("/android/repository/platform-tools-latest-") + (plataforma::noMac() ? "darwin" : "linux") + ".zip";

class ComAdbFalso : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the scenario the fake adb reads (and forgets the state of earlier runs).
  void cenario(const std::string& texto);
  // The argument lists the fake adb received, one per run, joined by spaces, without the leading
  // "-P 15037" every run must carry (a run without it fails the test).
  std::vector<std::string> registro() const;
  // The same as received.
  std::vector<std::string> registroCompleto() const;
  // Runs `adb connect` on the serial, so that later "-s" commands find the set.
  void conectar(const std::string& serial);
  // Serves an APK on the fake portal and answers its address.
  std::string servirApk(const std::string& nome, const std::string& corpo);
  portal::appDaTV app(const std::string& chave, const std::string& nome, const std::string& pacote,
                      long long numero, const std::string& versao, const std::string& apk,
                      const std::string& dica = "");

  android::Relatar relatar();
  std::vector<std::string> linhas() const;
  // The text with the data folder's path written as "DADOS", the portal's address as "PORTAL" and
  // per-install package files (in the process's download folder) as "CHAVE.apk".
  std::string limpar(std::string texto) const;
  std::vector<std::string> linhasLimpas() const;

  std::string adb() const { return caminhoAdb.string(); }
  std::filesystem::path dados() const;
  // The files left in the data folder, relative names, sorted, the process's download folder as
  // "baixando/PROCESSO"; the fake's own files and the lock files excluded.
  std::vector<std::string> arquivosNosDados() const;

  PastaTemporaria casa;
  PortalFalso portal;
  std::filesystem::path caminhoCenario, caminhoAdb;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> linhas_;
};

}  // namespace qrv::teste
