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

// Holds no state of its own. The tests build their prefixes under the home folder casa, so an
// install leaves the real system alone, and PacoteDoMac extends this class and runs its SetUp
// before adding the Homebrew layout.
class Receita : public ComDados {};

TEST_F(Receita, PastaDoLinuxEhAQueOProgramaReconhece) {
  fs::path prefixo = casa.caminho() / "prefixo";
  // Installs from the finished build tree in QRV_BUILD, so that tree must be built before the test
  // runs. The result has two levels: r is false when the command could not be run, and Status is
  // the exit code of one that did. The first ASSERT has to come before r is dereferenced.
  auto r = processo::rodar({QRV_CMAKE, "--install", QRV_BUILD, "--prefix", prefixo.string()});
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_EQ(r->Status, 0) << r->Texto;
  // The whole listing is compared, folders included (they end in a slash), so a file too many
  // fails just as a missing one does. A new install rule has to be added here, in its sorted
  // place.
  EXPECT_EQ(arvore(prefixo), (std::vector<std::string>{
                                 "quorvanos-tv/", "quorvanos-tv/bin/", "quorvanos-tv/bin/quorvanos-tv",
                                 "quorvanos-tv/quorvanos-tv.instalacao", "share/", "share/applications/",
                                 "share/applications/br.com.bravelume.tv.desktop", "share/icons/",
                                 "share/icons/hicolor/", "share/icons/hicolor/256x256/",
                                 "share/icons/hicolor/256x256/apps/", "share/icons/hicolor/256x256/apps/br.com.bravelume.tv.png",
                                 "share/icons/hicolor/scalable/", "share/icons/hicolor/scalable/apps/",
                                 "share/icons/hicolor/scalable/apps/br.com.bravelume.tv.svg"}));
  // Ties the install rules to the updater: pastaInstalada has to climb from the program in bin to
  // the folder that gets swapped. If the layout or its marker file drifted from what that lookup
  // expects, an installed copy could no longer update itself.
  EXPECT_EQ(update::pastaInstalada(prefixo / "quorvanos-tv" / "bin" / "quorvanos-tv"), prefixo / "quorvanos-tv");
  EXPECT_EQ(::access((prefixo / "quorvanos-tv" / "bin" / "quorvanos-tv").c_str(), X_OK), 0);
}

// The desktop entry: valid for desktop-file-validate, its Exec naming the installed program even
// through a prefix with the characters the format escapes, and placed where the desktop reads it
// (beside ~/.local/opt, the per-user default, that is ~/.local/share).
TEST_F(Receita, AtalhoDaAreaDeTrabalho) {
  struct Caso {
    const char* nome;
    fs::path prefixo;
    // Normally this is share under the prefix. For the prefix .local/opt it is share beside opt,
    // so the expected path drops opt: .local/share/applications.
    fs::path aplicativos;  // where the entry must land
    // The third prefix shows both layers of escaping. Quoting puts one backslash before each
    // dollar sign and double quote, and the escape for string values doubles that backslash, so
    // the file holds two. A percent sign is doubled because a single one starts a field code: 100%
    // is written 100%%. The home path goes in unescaped, so it must hold none of these characters.
    std::string exec;      // the Exec line expected
  } casos[] = {
      {"prefixo comum", casa.caminho() / "usr", casa.caminho() / "usr/share/applications",
       "Exec=\"" + (casa.caminho() / "usr/quorvanos-tv/bin/quorvanos-tv").string() + "\""},
      {"padrao do usuario", casa.caminho() / ".local/opt", casa.caminho() / ".local/share/applications",
       "Exec=\"" + (casa.caminho() / ".local/opt/quorvanos-tv/bin/quorvanos-tv").string() + "\""},
      {"espaco, cifrao, aspas e por cento", casa.caminho() / "Meus $app \"x\" 100%",
       casa.caminho() / "Meus $app \"x\" 100%/share/applications",
       "Exec=\"" + casa.caminho().string() + "/Meus \\\\$app \\\\\"x\\\\\" 100%%/quorvanos-tv/bin/quorvanos-tv\""},
  };
  for (const auto& caso : casos) {
    // One build tree is installed to three prefixes in turn, so the Exec line has to be worked out
    // at install time from the prefix given here. A path fixed when the tree was configured could
    // match one case at most.
    auto r = processo::rodar({QRV_CMAKE, "--install", QRV_BUILD, "--prefix", caso.prefixo.string()});
    ASSERT_TRUE(r) << caso.nome << ": " << r.error().texto;
    ASSERT_EQ(r->Status, 0) << caso.nome << ": " << r->Texto;
    fs::path entrada = caso.aplicativos / "br.com.bravelume.tv.desktop";
    ASSERT_TRUE(fs::exists(entrada)) << caso.nome;
    auto validar = processo::rodar({"desktop-file-validate", entrada.string()});
    ASSERT_TRUE(validar) << caso.nome << ": " << validar.error().texto;
    EXPECT_EQ(validar->Status, 0) << caso.nome << ": " << validar->Texto;
    // A zero exit is not enough, since the validator may print warnings or hints and still exit
    // with 0. Its output has to be empty too.
    EXPECT_EQ(validar->Texto, "") << caso.nome;
    std::string texto = ler(entrada);
    // The line breaks on both sides make this match a whole line. Without the first one, a TryExec
    // line with the same value would satisfy the search as well.
    EXPECT_NE(texto.find("\n" + caso.exec + "\n"), std::string::npos) << caso.nome << ":\n" << texto;
    // The icon is looked up from the folder above applications, which checks that the icons moved
    // together with the entry in the .local/opt case too.
    fs::path icone = caso.aplicativos.parent_path() / "icons/hicolor/scalable/apps/br.com.bravelume.tv.svg";
    EXPECT_TRUE(fs::exists(icone)) << caso.nome;
    EXPECT_NE(texto.find("\nName=Quorvanos na TV\n"), std::string::npos) << caso.nome;
  }
}

TEST_F(Receita, InfoPlist) {
  pugi::xml_document plist;
  ASSERT_TRUE(plist.load_file((fs::path(QRV_BUILD) / "Info.plist").c_str()));
  std::map<std::string, std::string> chaves;
  auto dict = plist.child("plist").child("dict");
  // A plist dict is a flat run of key and value elements, so the value belonging to a key is
  // simply its next sibling. That holds because pugixml, parsing with its defaults, drops comments
  // and whitespace-only text between elements.
  for (auto chave = dict.child("key"); chave; chave = chave.next_sibling("key")) {
    auto valor = chave.next_sibling();
    // Strings are stored by their text and other types by their element name: an empty true
    // element becomes "true" and the array of services becomes "array". An integer would therefore
    // show only as "integer", without its number.
    chaves[chave.text().get()] = valor.name() == std::string("string") ? valor.text().get() : valor.name();
  }
  // Both maps are compared whole, so a key added to the plist must be added here. The two version
  // entries come from the portal constants the program is compiled with, which makes the test fail
  // when the plist and the program disagree about the version.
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
      {"LSAppNapIsDisabled", "true"},
      {"NSHighResolutionCapable", "true"},
      {"CFBundleIconFile", "quorvanos-tv.icns"},
      {"NSLocalNetworkUsageDescription", "O instalador procura as TVs da sua rede e instala os apps nelas."},
      {"NSBonjourServices", "array"},
  };
  EXPECT_EQ(chaves, esperado);
  std::vector<std::string> servicos;
  // A second walk is needed because the map above kept only the word "array" for this key. The
  // services are read in document order, and the comparison below depends on that order.
  for (auto chave = dict.child("key"); chave; chave = chave.next_sibling("key")) {
    if (chave.text().get() != std::string("NSBonjourServices")) continue;
    for (auto item : chave.next_sibling().children("string")) servicos.push_back(item.text().get());
  }
  EXPECT_EQ(servicos, (std::vector<std::string>{"_adb-tls-connect._tcp", "_adb-tls-pairing._tcp"}));
  // The icon the plist names is built.
  auto icns = ler(fs::path(QRV_BUILD) / "icone/quorvanos-tv.icns");
  // An ICNS file begins with these four letters, so an empty file or an image in another format
  // under the right name is caught.
  EXPECT_EQ(icns.substr(0, 4), "icns");
}

// A Homebrew layout as current bottles write it: libssh names libcrypto through @rpath (its
// LC_RPATH an @loader_path entry), libarchive names its zlib through @loader_path, the program
// carries an absolute Homebrew search path, and OpenSSL's legacy provider names the Cellar's
// libcrypto. libcurl is the system's and stays where it is.
class PacoteDoMac : public Receita {
 protected:
  // Each library here is a text file whose lines play the part of load commands, in the form otool
  // prints them. The tools put on the PATH by usarSubstitutos read and rewrite such text, so the
  // tests can compare a file's content directly.
  void SetUp() override {
    Receita::SetUp();
    usarSubstitutos();
    brew = casa.caminho() / "brew";
    app = casa.caminho() / "Quorvanos na TV.app";
    fs::path cellar = brew / "Cellar/openssl@3/3.3.1/lib";
    escrever(cellar / "libcrypto.3.dylib", sistema);
    escrever(cellar / "libssl.3.dylib", linha((cellar / "libcrypto.3.dylib").string()) + sistema);
    // No load command in this layout names the legacy provider, so following references from the
    // program never reaches it. The recipe has to find it by its place, the ossl-modules folder
    // beside libcrypto.
    escrever(cellar / "ossl-modules/legacy.dylib", linha((cellar / "libcrypto.3.dylib").string()) + sistema);
    fs::create_directories(brew / "opt");
    // Gives the same library several names: the program reaches libssl through opt, libssl names
    // libcrypto through the Cellar, and libssh names it through @rpath. All of them must end in
    // one copy inside the bundle.
    fs::create_directory_symlink(brew / "Cellar/openssl@3/3.3.1", brew / "opt/openssl@3");
    // The search path works only from the real folder: three levels up from
    // Cellar/libssh/0.11.1/lib is Cellar, where openssl@3 lies. Counted from brew/lib, where the
    // link made below sits, the same three steps would leave the brew folder, so the link has to
    // be resolved first.
    escrever(brew / "Cellar/libssh/0.11.1/lib/libssh.4.dylib",
             linha("@rpath/libcrypto.3.dylib") + sistema + "rpath @loader_path/../../../openssl@3/3.3.1/lib\n");
    escrever(brew / "Cellar/libarchive/3.7.7/lib/libarchive.13.dylib", linha("@loader_path/libz.1.dylib") + sistema);
    escrever(brew / "Cellar/libarchive/3.7.7/lib/libz.1.dylib", sistema);
    fs::create_directories(brew / "lib");
    fs::create_symlink(brew / "Cellar/libssh/0.11.1/lib/libssh.4.dylib", brew / "lib/libssh.4.dylib");
  }

  // One dependency line as "otool -L" prints it: a tab, the path, then the versions in
  // parentheses. It is static so that the initializer of sistema can use it.
  static std::string linha(const std::string& caminho) {
    return "\t" + caminho + " (compatibility version 1.0.0, current version 1.0.0)\n";
  }

  // Writes the program with four direct dependencies, then extra, then the system libraries, and
  // last the search path through which @rpath/libssh.4.dylib is found. The order matters, because
  // the tests compare the rewritten file as a whole and the signing order follows it.
  void programa(const std::string& extra = "") {
    escrever(app / "Contents/MacOS/quorvanos-tv",
             linha("/usr/lib/libcurl.4.dylib") + linha("@rpath/libssh.4.dylib") +
                 linha((brew / "opt/openssl@3/lib/libssl.3.dylib").string()) +
                 linha((brew / "Cellar/libarchive/3.7.7/lib/libarchive.13.dylib").string()) + extra + sistema +
                 "rpath " + (brew / "lib").string() + "\n",
             0755);
  }

  // Runs the bundle recipe as a CMake script. The definitions go before "-P" because cmake only
  // passes on to the script those it has read by then. When cmake cannot be run, the failure is
  // recorded here and the caller gets a default Saida.
  processo::Saida montar(const std::vector<std::string>& definicoes = {}) {
    std::vector<std::string> comando{QRV_CMAKE, "-DQRV_APP_DIR=" + app.string(), "-DQRV_HOMEBREW=" + brew.string()};
    comando.insert(comando.end(), definicoes.begin(), definicoes.end());
    comando.insert(comando.end(), {"-P", QRV_MONTAR_APP});
    auto r = processo::rodar(comando);
    EXPECT_TRUE(r) << r.error().texto;
    return r ? *r : processo::Saida{};
  }

  // Ends the dependency list of each file written by this fixture. These paths exist on every Mac,
  // so the recipe must neither copy nor rewrite them.
  const std::string sistema = linha("/usr/lib/libSystem.B.dylib") + linha("/usr/lib/libc++.1.dylib");
  fs::path brew, app;
};

TEST_F(PacoteDoMac, LevaAsBibliotecasEOProvedorLegacy) {
  programa();
  auto r = montar();
  ASSERT_EQ(r.Status, 0) << r.Texto;

  // The exact listing proves three things at once: libcrypto is copied once although it is reached
  // by different names, neither libcurl nor the system libraries come along, and the provider
  // keeps its ossl-modules subfolder.
  EXPECT_EQ(arvore(app), (std::vector<std::string>{
                             "Contents/", "Contents/Frameworks/", "Contents/Frameworks/libarchive.13.dylib",
                             "Contents/Frameworks/libcrypto.3.dylib", "Contents/Frameworks/libssh.4.dylib",
                             "Contents/Frameworks/libssl.3.dylib", "Contents/Frameworks/libz.1.dylib",
                             "Contents/Frameworks/ossl-modules/", "Contents/Frameworks/ossl-modules/legacy.dylib",
                             "Contents/MacOS/", "Contents/MacOS/quorvanos-tv"}));
  // The reference expected for a copied library. @executable_path is the folder of the main
  // program no matter which library does the loading, so the same text also serves the provider
  // one folder deeper, where a path relative to the loader would differ.
  auto dentro = [&](const char* nome) { return linha(std::string("@executable_path/../Frameworks/") + nome); };
  struct Caso {
    const char* arquivo;
    std::string referencias;  // the load commands after the recipe, search paths included
  } casos[] = {
      // The build machine's search path is gone; the system's libcurl stays.
      {"Contents/MacOS/quorvanos-tv", linha("/usr/lib/libcurl.4.dylib") + dentro("libssh.4.dylib") +
                                          dentro("libssl.3.dylib") + dentro("libarchive.13.dylib") + sistema},
      {"Contents/Frameworks/libssh.4.dylib", dentro("libcrypto.3.dylib") + sistema +
                                                 "rpath @loader_path/../../../openssl@3/3.3.1/lib\n"},
      {"Contents/Frameworks/libssl.3.dylib", dentro("libcrypto.3.dylib") + sistema},
      {"Contents/Frameworks/libarchive.13.dylib", dentro("libz.1.dylib") + sistema},
      {"Contents/Frameworks/ossl-modules/legacy.dylib", dentro("libcrypto.3.dylib") + sistema},
  };
  // Compares whole files, so the order of the load commands has to survive the rewriting. libssh
  // keeps its relative search path, which is harmless here since none of its references uses
  // @rpath any longer.
  for (const auto& c : casos) EXPECT_EQ(ler(app / c.arquivo), c.referencias) << c.arquivo;

  auto feitos = registro();
  ASSERT_GE(feitos.size(), 7u);
  // Seven signatures: five libraries, the provider and the bundle. They must be the last entries
  // in the log, because changing a Mach-O file after signing breaks its signature, and the bundle
  // comes last since its seal covers the code inside. The libraries appear breadth first: the
  // program's own three, then libcrypto and libz, which those bring in. The size check above keeps
  // end() - 7 within the vector.
  std::vector<std::string> assinaturas(feitos.end() - 7, feitos.end());
  EXPECT_EQ(assinaturas, (std::vector<std::string>{
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libssh.4.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libssl.3.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libarchive.13.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libcrypto.3.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/libz.1.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app/Contents/Frameworks/ossl-modules/legacy.dylib",
                             "codesign --force --sign - CASA/Quorvanos na TV.app",
                         }));
  // A copied library must also carry its new place as its own name. Only the presence of these
  // calls is checked, since their order among the other rewrites does not matter.
  for (const char* nome : {"libssh.4.dylib", "libssl.3.dylib", "libcrypto.3.dylib", "libz.1.dylib"}) {
    std::string id = std::string("install_name_tool -id @executable_path/../Frameworks/") + nome +
                     " CASA/Quorvanos na TV.app/Contents/Frameworks/" + nome;
    EXPECT_NE(std::find(feitos.begin(), feitos.end(), id), feitos.end()) << nome;
  }
}

TEST_F(PacoteDoMac, RecusaOQueFicariaForaDoPacote) {
  struct Caso {
    const char* nome;
    std::string extra;             // another load command of the program
    bool semLegado;                // no legacy provider beside libcrypto
    // The first two messages name both the file and the reference that could not be kept, so
    // whoever builds the bundle can tell which library to look at.
    std::string erro;              // a piece of the recipe's failure
  } casos[] = {
      {"biblioteca do MacPorts", linha("/opt/local/lib/libfoo.1.dylib"), false,
       "Contents/MacOS/quorvanos-tv: /opt/local/lib/libfoo.1.dylib"},
      {"@rpath que nao se acha", linha("@rpath/libsumiu.1.dylib"), false,
       "Contents/MacOS/quorvanos-tv: @rpath/libsumiu.1.dylib"},
      {"sem o provedor legacy", "", true, "legacy provider"},
  };
  for (const auto& caso : casos) {
    // The recipe rewrites the bundle in place, so each case starts from a new one. Otherwise a
    // library copied in an earlier case could hide a failure in this one.
    fs::remove_all(app);
    programa(caso.extra);
    fs::path legado = brew / "Cellar/openssl@3/3.3.1/lib/ossl-modules/legacy.dylib";
    if (caso.semLegado) fs::rename(legado, legado.string() + ".fora");
    auto r = montar();
    // The provider goes back before the checks, so that the shared layout is whole again for the
    // next case whatever they find.
    if (caso.semLegado) fs::rename(legado.string() + ".fora", legado);
    EXPECT_NE(r.Status, 0) << caso.nome;
    EXPECT_NE(r.Texto.find(caso.erro), std::string::npos) << caso.nome << ": " << r.Texto;
  }
}

// The cross build's bundle (scripts/app-macos): every library static and the legacy provider
// inside libcrypto, so the walk copies nothing. Without codesign, as on Linux, the linker's own
// signatures must stand, which they do only while the recipe rewrote no file.
TEST_F(PacoteDoMac, LegadoEmbutidoNaoCopiaNada) {
  // This folder offers otool and install_name_tool but no codesign. Put on the PATH in place of
  // the full set of tools, it makes the recipe see a machine that cannot sign.
  fs::path semCodesign = casa.caminho() / "sem-codesign";
  fs::create_directories(semCodesign);
  for (const char* ferramenta : {"otool", "install_name_tool"})
    fs::create_symlink(fs::path(QRV_SUBSTITUTOS) / ferramenta, semCodesign / ferramenta);
  std::string comSubstitutos = std::getenv("PATH");
  // Relies on the tools' folder being the first entry of the PATH and cuts it off with its colon:
  // with "/s" as the folder, "/s:/usr/bin" loses three characters and leaves "/usr/bin".
  std::string original = comSubstitutos.substr(std::string(QRV_SUBSTITUTOS).size() + 1);
  struct Caso {
    const char* nome;
    bool codesign;
    std::string extra;  // another load command of the program
    bool passa;
    std::string texto;  // a piece of the recipe's output
  } casos[] = {
      {"com codesign", true, "", true, "provedor legacy dentro da libcrypto; assinado ad hoc"},
      {"sem codesign, nada reescrito", false, "", true, "sem codesign: o pacote fica para scripts/assinar-app-macos assinar"},
      {"sem codesign, uma biblioteca do Homebrew", false,
       linha((brew / "Cellar/libarchive/3.7.7/lib/libarchive.13.dylib").string()), false,
       "codesign is missing and the recipe rewrote Mach-O files"},
  };
  for (const auto& caso : casos) {
    fs::remove_all(app);
    // The log grows across runs, so it is removed here and the calls read below belong to this
    // case alone.
    fs::remove(casa.caminho() / "registro");
    ::setenv("PATH", caso.codesign ? comSubstitutos.c_str() : (semCodesign.string() + ":" + original).c_str(), 1);
    escrever(app / "Contents/MacOS/quorvanos-tv", linha("/usr/lib/libcurl.4.dylib") + caso.extra + sistema, 0755);
    // The layout still has a legacy provider beside libcrypto. The definition tells the recipe not
    // to bring it, which is why the listing below has no Frameworks folder.
    auto r = montar({"-DQRV_LEGADO_EMBUTIDO=ON"});
    EXPECT_EQ(r.Status == 0, caso.passa) << caso.nome << ": " << r.Texto;
    EXPECT_NE(r.Texto.find(caso.texto), std::string::npos) << caso.nome << ": " << r.Texto;
    // The refused case ends here, as what matters there is the exit code and the message, not the
    // half-made bundle.
    if (!caso.passa) continue;
    EXPECT_EQ(arvore(app), (std::vector<std::string>{"Contents/", "Contents/MacOS/", "Contents/MacOS/quorvanos-tv"}))
        << caso.nome;
    // Gathers the calls that change files; otool only reads, so it is left out. With codesign the
    // one call allowed is the bundle's signature, and without it there must be none, since a
    // single rewrite would spoil the signatures made by the linker.
    std::vector<std::string> assinaturas;
    for (const auto& linha : registro())
      if (linha.starts_with("codesign") || linha.starts_with("install_name_tool")) assinaturas.push_back(linha);
    EXPECT_EQ(assinaturas, caso.codesign ? std::vector<std::string>{"codesign --force --sign - CASA/Quorvanos na TV.app"}
                                         : std::vector<std::string>{})
        << caso.nome;
  }
}

}  // namespace
