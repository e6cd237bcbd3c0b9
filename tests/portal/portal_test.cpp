#include "portal/portal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qrv::teste {
namespace {

class Endereco : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("QRV_PORTAL");
    portal::definirApkPadrao("");
  }
};

TEST_F(Endereco, BaseDoPortal) {
  struct Caso {
    const char* nome;
    const char* ambiente;  // nullptr: QRV_PORTAL absent
    std::string esperado;
  };
  const Caso casos[] = {
      {"embutido", nullptr, "https://quorvanos.com.br/downloads/apps-da-tv.json"},
      {"vazio não substitui", "", "https://quorvanos.com.br/downloads/apps-da-tv.json"},
      {"QRV_PORTAL", "http://127.0.0.1:8080", "http://127.0.0.1:8080/downloads/apps-da-tv.json"},
      {"barra final não dobra", "http://127.0.0.1:8080//", "http://127.0.0.1:8080/downloads/apps-da-tv.json"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    if (caso.ambiente) ::setenv("QRV_PORTAL", caso.ambiente, 1);
    else ::unsetenv("QRV_PORTAL");
    EXPECT_EQ(portal::enderecoDoPortal(portal::kCaminhoCatalogo), caso.esperado);
  }
  ::setenv("QRV_PORTAL", "http://127.0.0.1:8080", 1);
  EXPECT_EQ(portal::enderecoDaVersao("instalador_tv"), "http://127.0.0.1:8080/downloads/instalador_tv/versao.json");
}

TEST_F(Endereco, ApkPadrao) {
  ::setenv("QRV_PORTAL", "http://127.0.0.1:8080", 1);
  EXPECT_EQ(portal::apkPadrao(), "http://127.0.0.1:8080/downloads/tv/baixar");
  EXPECT_FALSE(portal::apkSubstituido());

  portal::definirApkPadrao("http://127.0.0.1:8080/downloads/tv/baixar");
  EXPECT_FALSE(portal::apkSubstituido());

  portal::definirApkPadrao("http://127.0.0.1:9/meu.apk");
  EXPECT_EQ(portal::apkPadrao(), "http://127.0.0.1:9/meu.apk");
  EXPECT_TRUE(portal::apkSubstituido());

  portal::definirApkPadrao("");
  EXPECT_EQ(portal::apkPadrao(), "http://127.0.0.1:8080/downloads/tv/baixar");
  EXPECT_FALSE(portal::apkSubstituido());
}

}  // namespace
}  // namespace qrv::teste
