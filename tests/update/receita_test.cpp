// The install recipe: the Linux folder as "cmake --install" lays it out, the bundle's Info.plist,
// and the macOS bundle step (Homebrew libraries copied in, references rewritten, ad-hoc signing)
// run with stand-in otool, install_name_tool and codesign.
#include <pugixml.hpp>

#include <map>

#include "base/processo.h"
#include "portal/versoes.h"
#include "tests/update/ambiente.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
namespace fs = std::filesystem;

namespace {

class Receita : public ComDados {};

TEST_F(Receita, PastaDoLinuxEhAQueOProgramaReconhece) {
  fs::path prefixo = casa.caminho() / "prefixo";
  auto r = processo::rodar({QRV_CMAKE, "--install", QRV_BUILD, "--prefix", prefixo.string()});
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_EQ(r->Status, 0) << r->Texto;
  EXPECT_EQ(arvore(prefixo), (std::vector<std::string>{"quorvanos-tv/", "quorvanos-tv/bin/",
                                                       "quorvanos-tv/bin/quorvanos-tv",
                                                       "quorvanos-tv/quorvanos-tv.instalacao"}));
  EXPECT_EQ(update::pastaInstalada(prefixo / "quorvanos-tv" / "bin" / "quorvanos-tv"), prefixo / "quorvanos-tv");
  EXPECT_EQ(::access((prefixo / "quorvanos-tv" / "bin" / "quorvanos-tv").c_str(), X_OK), 0);
}

TEST_F(Receita, InfoPlist) {
  pugi::xml_document plist;
  ASSERT_TRUE(plist.load_file((fs::path(QRV_BUILD) / "Info.plist").c_str()));
  std::map<std::string, std::string> chaves;
  auto dict = plist.child("plist").child("dict");
  for (auto chave = dict.child("key"); chave; chave = chave.next_sibling("key")) {
    auto valor = chave.next_sibling();
    chaves[chave.text().get()] = valor.name() == std::string("string") ? valor.text().get() : valor.name();
  }
  std::map<std::string, std::string> esperado = {
      {"CFBundleDevelopmentRegion", "pt_BR"},
      {"CFBundleDisplayName", "Quorvanos na TV"},
      {"CFBundleExecutable", "quorvanos-tv"},
      {"CFBundleIdentifier", "br.com.bravelume.tv"},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", "Quorvanos na TV"},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", std::string(portal::kVersaoDoInstalador)},
      {"CFBundleVersion", std::to_string(portal::kNumeroDoInstalador)},
      {"LSMinimumSystemVersion", "13.0"},
      {"LSUIElement", "true"},
      {"NSHighResolutionCapable", "true"},
  };
  EXPECT_EQ(chaves, esperado);
}

TEST_F(Receita, PacoteDoMacLevaAsBibliotecasDoHomebrew) {
  usarSubstitutos();
  fs::path brew = casa.caminho() / "brew";
  auto linha = [](const std::string& caminho) { return "\t" + caminho + " (compatibility version 1.0.0, current version 1.0.0)\n"; };
  std::string sistema = linha("/usr/lib/libSystem.B.dylib");
  std::string curl = (brew / "opt/curl/lib/libcurl.4.dylib").string();
  std::string ssl = (brew / "opt/openssl@3/lib/libssl.3.dylib").string();
  std::string crypto = (brew / "opt/openssl@3/lib/libcrypto.3.dylib").string();
  // Homebrew's opt/ paths are links into the Cellar; the copy takes the file itself.
  escrever(brew / "Cellar/curl/8.5.0/lib/libcurl.4.dylib", linha(ssl) + linha(crypto) + sistema);
  fs::create_directories(fs::path(curl).parent_path());
  fs::create_symlink(brew / "Cellar/curl/8.5.0/lib/libcurl.4.dylib", curl);
  escrever(ssl, linha(crypto) + sistema);
  escrever(crypto, sistema);
  fs::path app = casa.caminho() / "Quorvanos na TV.app";
  escrever(app / "Contents/MacOS/quorvanos-tv", linha(curl) + linha(crypto) + sistema, 0755);

  auto r = processo::rodar({QRV_CMAKE, "-DQRV_APP_DIR=" + app.string(), "-DQRV_HOMEBREW=" + brew.string(), "-P",
                            QRV_MONTAR_APP});
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_EQ(r->Status, 0) << r->Texto;

  EXPECT_EQ(arvore(app), (std::vector<std::string>{"Contents/", "Contents/Frameworks/",
                                                   "Contents/Frameworks/libcrypto.3.dylib",
                                                   "Contents/Frameworks/libcurl.4.dylib",
                                                   "Contents/Frameworks/libssl.3.dylib", "Contents/MacOS/",
                                                   "Contents/MacOS/quorvanos-tv"}));
  struct Caso {
    const char* arquivo;
    std::string referencias;
  } casos[] = {
      {"Contents/MacOS/quorvanos-tv", linha("@executable_path/../Frameworks/libcurl.4.dylib") +
                                          linha("@executable_path/../Frameworks/libcrypto.3.dylib") + sistema},
      {"Contents/Frameworks/libcurl.4.dylib", linha("@executable_path/../Frameworks/libssl.3.dylib") +
                                                  linha("@executable_path/../Frameworks/libcrypto.3.dylib") + sistema},
      {"Contents/Frameworks/libssl.3.dylib", linha("@executable_path/../Frameworks/libcrypto.3.dylib") + sistema},
      {"Contents/Frameworks/libcrypto.3.dylib", sistema},
  };
  for (const auto& c : casos) EXPECT_EQ(ler(app / c.arquivo), c.referencias) << c.arquivo;

  auto feitos = registro();
  ASSERT_GE(feitos.size(), 4u);
  std::vector<std::string> assinaturas(feitos.end() - 4, feitos.end());
  EXPECT_EQ(assinaturas, (std::vector<std::string>{
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libcurl.4.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libcrypto.3.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libssl.3.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app",
                         }));
  for (const char* nome : {"libcurl.4.dylib", "libssl.3.dylib", "libcrypto.3.dylib"}) {
    std::string id = std::string("install_name_tool -id @executable_path/../Frameworks/") + nome +
                     " CASA/Quorvanos na TV.app/Contents/Frameworks/" + nome;
    EXPECT_NE(std::find(feitos.begin(), feitos.end(), id), feitos.end()) << nome;
  }
}

}  // namespace
