#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/apoio/apoio.h"
#include "tests/portal/portal_falso.h"

// What the portal tests share: writing a file, loopback ports that refuse or never answer,
// and a fixture that points the portal setting at a fresh fake portal.
namespace qrv::teste {

void escreverArquivo(const std::filesystem::path& caminho, const std::string& conteudo);

// A loopback port bound but not listening: connections are refused while the object lives.
class PortaFechada {
 public:
  PortaFechada();
  ~PortaFechada();
  std::string endereco() const;  // "http://127.0.0.1:PORT"

 private:
  int socket_ = -1;
  int porta_ = 0;
};

// A loopback port that accepts connections in the kernel and never answers.
class PortaMuda {
 public:
  PortaMuda();
  ~PortaMuda();
  std::string endereco() const;

 private:
  int socket_ = -1;
  int porta_ = 0;
};

// Points QRV_PORTAL at the fake portal and restores the built-in APK address, before and after.
class ComPortalFalso : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Points the portal setting somewhere else (a closed port, another fake).
  void apontarPara(const std::string& base);

  PortalFalso falso;
  PastaTemporaria pasta;
};

}  // namespace qrv::teste
