// Swapping the installed program: the Linux folder for real, the macOS bundle through stand-in
// ditto, mv, open and codesign that log what they were asked to do.
#include "tests/update/ambiente.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---- Pure pieces ----

TEST(Subida, AchaOPacoteOuAPastaInstalada) {
  struct Caso {
    const char* nome;
    const char* executavel;
    std::optional<fs::path> pacote;
  } casos[] = {
      {"pacote em Aplicativos", "/Applications/Quorvanos na TV.app/Contents/MacOS/quorvanos-tv",
       "/Applications/Quorvanos na TV.app"},
      {"pacote renomeado pelo usuário", "/Users/a/Apps/QTV velho.app/Contents/MacOS/quorvanos-tv",
       "/Users/a/Apps/QTV velho.app"},
      {"o mais próximo vence", "/x/A.app/Contents/B.app/Contents/MacOS/b", "/x/A.app/Contents/B.app"},
      {"fora de qualquer pacote", "/usr/local/bin/quorvanos-tv", std::nullopt},
      {"transladado pelo macOS",
       "/private/var/folders/x/T/AppTranslocation/1234/d/Quorvanos na TV.app/Contents/MacOS/quorvanos-tv",
       std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(update::pacoteDoMac(c.executavel), c.pacote) << c.nome;

  PastaTemporaria pasta;
  fs::path instalada = instalarEm(pasta.caminho() / "opt", "", "1.9");
  EXPECT_EQ(update::pastaInstalada(instalada / "bin" / "quorvanos-tv"), instalada);
  EXPECT_EQ(update::pastaInstalada(pasta.caminho() / "build" / "shell" / "quorvanos-tv"), std::nullopt);
}

TEST(Assinatura, LeOQueOCodesignDiz) {
  struct Caso {
    const char* nome;
    const char* texto;
    bool developerID;
    const char* equipe;
  } casos[] = {
      {"Developer ID",
       "Executable=/Applications/Quorvanos na TV.app/Contents/MacOS/quorvanos-tv\n"
       "Identifier=br.com.bravelume.tv\nFormat=app bundle with Mach-O thin (arm64)\n"
       "Authority=Developer ID Application: Bravelume Ltda (AB12CD34EF)\n"
       "Authority=Developer ID Certification Authority\nAuthority=Apple Root CA\n"
       "TeamIdentifier=AB12CD34EF\n",
       true, "AB12CD34EF"},
      {"ad-hoc", "Executable=/x\nIdentifier=quorvanos-tv\nSignature=adhoc\nTeamIdentifier=not set\n", false, ""},
      {"sem assinatura", "/x: code object is not signed at all\n", false, ""},
      {"Apple Development não conta", "Authority=Apple Development: Fulano (ZZZ)\r\nTeamIdentifier=ZZZ\r\n", false, "ZZZ"},
  };
  for (const auto& c : casos) {
    auto lida = update::lerAssinatura(c.texto);
    EXPECT_EQ(lida.DeveloperID, c.developerID) << c.nome;
    EXPECT_EQ(lida.Equipe, c.equipe) << c.nome;
  }
}

// ---- Linux: the installed folder ----

class TrocarNoLinux : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    marca = casa.caminho() / "iniciou";
    instalada = instalarEm(casa.caminho() / "opt", programaQueMarca(marca, "1.9"), "1.9");
    executavel = instalada / "bin" / "quorvanos-tv";
    zip = casa.caminho() / "instalador-novo.zip";
  }
  void publicar(const std::string& conteudo) { escrever(zip, conteudo); }

  fs::path marca, instalada, executavel, zip;
};

TEST_F(TrocarNoLinux, TrocaAPastaEIniciaACopiaNova) {
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  // Leftovers of an earlier failed attempt are cleared before use.
  escrever(dados() / "novo" / "resto", "x");
  escrever(casa.caminho() / "opt" / "quorvanos-tv.velho" / "resto", "x");

  auto r = update::trocarNoLinux(zip, executavel, dados());
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(ler(instalada / "versao.txt"), "2.0\n");
  EXPECT_TRUE(esperarAte([&] { return ler(marca) == "2.0 começou\n"; })) << ler(marca);
  EXPECT_EQ(arvore(casa.caminho() / "opt"),
            (std::vector<std::string>{"quorvanos-tv/", "quorvanos-tv/bin/", "quorvanos-tv/bin/quorvanos-tv",
                                      "quorvanos-tv/quorvanos-tv.instalacao", "quorvanos-tv/versao.txt"}));
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(dados() / "novo"));
}

TEST_F(TrocarNoLinux, PastaRenomeadaFicaComONomeDoUsuario) {
  fs::path minha = casa.caminho() / "programas" / "Meu QTV";
  fs::create_directories(minha.parent_path());
  fs::rename(instalada, minha);
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  auto r = update::trocarNoLinux(zip, minha / "bin" / "quorvanos-tv", dados());
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(ler(minha / "versao.txt"), "2.0\n");
  EXPECT_EQ(arvore(casa.caminho() / "programas").front(), "Meu QTV/");
  EXPECT_TRUE(esperarAte([&] { return ler(marca) == "2.0 começou\n"; }));
}

TEST_F(TrocarNoLinux, RecusasDeixamOProgramaComoEstava) {
  struct Caso {
    const char* nome;
    std::string zip;
    std::string erro;
    bool naArvoreDeBuild = false;
  } casos[] = {
      {"executado da árvore de build", zipDoLinux("", "2.0"),
       "instale o Quorvanos na TV com \"cmake --install\" e abra de lá para ele se atualizar sozinho", true},
      {"zip sem a pasta", zipCom({{.Nome = "outra/x", .Conteudo = "x"}}), "o .zip novo veio sem o app"},
      {"pasta sem a marca", zipCom({{.Nome = "quorvanos-tv/bin/quorvanos-tv", .Conteudo = "x", .Modo = 0755}}),
       "o .zip novo veio sem o app"},
      {"pasta sem o programa", zipCom({{.Nome = "quorvanos-tv/quorvanos-tv.instalacao", .Conteudo = "x"}}),
       "o .zip novo veio sem o app"},
      {"entrada hostil", zipCom({{.Nome = "quorvanos-tv/../../../fora", .Conteudo = "x"}}),
       "não consegui abrir o .zip novo: a entrada \"quorvanos-tv/../../../fora\" sai da pasta"},
      {"não é zip", "PK mas não é", "não consegui abrir o .zip novo: "},
  };
  auto antes = arvore(casa.caminho() / "opt");
  for (const auto& c : casos) {
    publicar(c.zip);
    fs::path exe = c.naArvoreDeBuild ? casa.caminho() / "build" / "quorvanos-tv" : executavel;
    auto r = update::trocarNoLinux(zip, exe, dados());
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().texto.substr(0, c.erro.size()), c.erro) << c.nome << ": " << r.error().texto;
    EXPECT_EQ(arvore(casa.caminho() / "opt"), antes) << c.nome;
    // Until the program's place is known the archive is the caller's to remove.
    EXPECT_EQ(fs::exists(zip), c.naArvoreDeBuild) << c.nome;
  }
  EXPECT_FALSE(fs::exists(marca));
}

TEST_F(TrocarNoLinux, MoverQueFalhaDevolveAPastaVelha) {
  usarSubstitutos();
  ::setenv("QRV_MV_FALHA", "mv: cannot move: No space left on device", 1);
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  auto antes = arvore(casa.caminho() / "opt");
  auto r = update::trocarNoLinux(zip, executavel, dados());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "não consegui trocar o app (mv: cannot move: No space left on device)");
  EXPECT_EQ(arvore(casa.caminho() / "opt"), antes);
  EXPECT_EQ(ler(instalada / "versao.txt"), "1.9\n");
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(marca));
}

// ---- macOS: the bundle, through stand-ins ----

class TrocarNoMac : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    usarSubstitutos();
    pacote = casa.caminho() / "Applications" / "Quorvanos na TV.app";
    escrever(pacote / "Contents" / "MacOS" / "quorvanos-tv", "velho", 0755);
    conteudo = casa.caminho() / "conteudo-do-zip";
    escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "MacOS" / "quorvanos-tv", "novo", 0755);
    ::setenv("QRV_DITTO_CONTEUDO", conteudo.c_str(), 1);
    zip = casa.caminho() / "instalador-novo.zip";
    escrever(zip, "PK");
  }
  Resultado<> trocar() { return update::trocarNoMac(zip, pacote / "Contents" / "MacOS" / "quorvanos-tv", dados()); }
  void assinar(const fs::path& bundle, const std::string& equipe) {
    escrever(bundle / "Contents" / "assinatura.txt",
             "Authority=Developer ID Application: Alguém (" + equipe + ")\nTeamIdentifier=" + equipe + "\n");
  }

  fs::path pacote, conteudo, zip;
};

TEST_F(TrocarNoMac, DittoMvEOpen) {
  auto r = trocar();
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_TRUE(esperarAte([&] { return registro().size() == 4; })) << ::testing::PrintToString(registro());
  std::string d = "CASA/xdg/QuorvanosTV";
  EXPECT_EQ(registro(), (std::vector<std::string>{
                            "ditto -x -k CASA/instalador-novo.zip " + d + "/novo",
                            "codesign -dv --verbose=2 CASA/Applications/Quorvanos na TV.app",
                            "mv " + d + "/novo/Quorvanos na TV.app CASA/Applications/Quorvanos na TV.app",
                            "open -n CASA/Applications/Quorvanos na TV.app",
                        }));
  EXPECT_EQ(ler(pacote / "Contents" / "MacOS" / "quorvanos-tv"), "novo");
  EXPECT_FALSE(fs::exists(casa.caminho() / "Applications" / "Quorvanos na TV.app.velho"));
  EXPECT_FALSE(fs::exists(dados() / "novo"));
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(TrocarNoMac, AssinaturaDaMesmaEquipe) {
  assinar(pacote, "AB12CD34EF");
  assinar(conteudo / "Quorvanos na TV.app", "AB12CD34EF");
  auto r = trocar();
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_TRUE(esperarAte([&] { return registro().size() == 6; }));
  EXPECT_EQ(registro()[2], "codesign --verify --deep --strict CASA/xdg/QuorvanosTV/novo/Quorvanos na TV.app");
  EXPECT_EQ(registro()[3], "codesign -dv --verbose=2 CASA/xdg/QuorvanosTV/novo/Quorvanos na TV.app");
}

TEST_F(TrocarNoMac, RecusasNaoTrocamNada) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string erro;
  } casos[] = {
      {"ditto falha", [] { ::setenv("QRV_DITTO_FALHA", "  ditto: Couldn't read PKZip signature  \n", 1); },
       "não consegui abrir o .zip novo: ditto: Couldn't read PKZip signature"},
      {"zip sem o app", [&] { fs::rename(conteudo / "Quorvanos na TV.app", conteudo / "Outro.app"); },
       "o .zip novo veio sem o app"},
      {"verificação da assinatura falha",
       [&] {
         assinar(pacote, "AB12CD34EF");
         assinar(conteudo / "Quorvanos na TV.app", "AB12CD34EF");
         escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "verificacao.txt",
                  "novo/Quorvanos na TV.app: a sealed resource is missing or invalid\n");
       },
       "o app novo não passou na conferência da assinatura (novo/Quorvanos na TV.app: a sealed resource is "
       "missing or invalid); não troquei nada"},
      {"outra equipe",
       [&] {
         assinar(pacote, "AB12CD34EF");
         assinar(conteudo / "Quorvanos na TV.app", "ZZ99ZZ99ZZ");
       },
       "o app novo foi assinado por outra equipe (ZZ99ZZ99ZZ em vez de AB12CD34EF); não troquei nada"},
      {"novo sem assinatura", [&] { assinar(pacote, "AB12CD34EF"); },
       "o app novo foi assinado por outra equipe (nenhuma em vez de AB12CD34EF); não troquei nada"},
      {"mv falha e o velho volta", [] { ::setenv("QRV_MV_FALHA", "mv: rename failed: Permission denied", 1); },
       "não consegui trocar o app (mv: rename failed: Permission denied)"},
  };
  for (const auto& c : casos) {
    c.preparar();
    auto r = trocar();
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().texto, c.erro) << c.nome;
    EXPECT_EQ(ler(pacote / "Contents" / "MacOS" / "quorvanos-tv"), "velho") << c.nome;
    EXPECT_FALSE(fs::exists(casa.caminho() / "Applications" / "Quorvanos na TV.app.velho")) << c.nome;
    EXPECT_FALSE(fs::exists(zip)) << c.nome;
    for (const auto& linha : registro()) EXPECT_FALSE(linha.starts_with("open")) << c.nome;
    // A fresh home for the next case.
    TearDown();
    fs::remove_all(casa.caminho());
    fs::create_directories(casa.caminho());
    SetUp();
  }
}

TEST_F(TrocarNoMac, ForaDaPastaOuTransladadoRecusaAntesDeAbrir) {
  const char* arraste =
      "arraste o Quorvanos na TV para a pasta Aplicativos e abra de lá para ele se atualizar sozinho";
  for (fs::path exe : {casa.caminho() / "Downloads" / "quorvanos-tv",
                       casa.caminho() / "AppTranslocation" / "X" / "Quorvanos na TV.app" / "Contents" / "MacOS" / "q"}) {
    auto r = update::trocarNoMac(zip, exe, dados());
    ASSERT_FALSE(r) << exe;
    EXPECT_EQ(r.error().texto, arraste) << exe;
  }
  EXPECT_TRUE(registro().empty());
}

}  // namespace
