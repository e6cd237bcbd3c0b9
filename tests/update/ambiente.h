#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/apoio/apoio.h"
#include "tests/apoio/zip.h"
#include "tests/portal/portal_falso.h"

// What the self-update tests share: zip archives built in memory, an installed folder laid out as
// the install recipe does, a fresh home with its data folder, a fake portal, and stand-ins for
// the macOS tools on the search path, each logging its arguments.
namespace qrv::teste {


void escrever(const std::filesystem::path& caminho, const std::string& conteudo, unsigned modo = 0644);
std::string ler(const std::filesystem::path& caminho);


// A program that answers "--versao" with `versao` and, started without arguments, writes
// "<versao> começou" to `marca` and prints the program's start line.
std::string programaQueMarca(const std::filesystem::path& marca, const std::string& versao);
// A program that answers "--versao" with `versao` and, started without arguments, ends at once.
std::string programaQueSai(const std::string& versao);

// The Linux folder as the install recipe lays it out, under `raiz`: the mark, bin/quorvanos-tv
// holding `programa`, and versao.txt. Answers the folder.
std::filesystem::path instalarEm(const std::filesystem::path& raiz, const std::string& programa,
                                 const std::string& versao);

// The same folder as the archive the portal publishes for Linux.
std::string zipDoLinux(const std::string& programa, const std::string& versao);

class ComDados : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dados() const;
  // Puts the stand-in ditto, open and codesign first on the search path.
  void usarSubstitutos();
  // What the stand-ins ran, one line each, with the home folder written as "CASA".
  std::vector<std::string> registro() const;

  PastaTemporaria casa;
  PortalFalso portal{"127.0.0.160"};

 private:
  std::string caminhoOriginal_;
};

}  // namespace qrv::teste
