// Swapping the installed program: the Linux folder for real, the macOS bundle through stand-in
// ditto, mv, open and codesign that log what they were asked to do.
#include "tests/update/ambiente.h"
#include "update/assinatura.h"
#include "update/troca.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Appends to the name itself, where the slash operator would add a new path component: "X.app"
// becomes "X.app.velho", a sibling of the bundle and not something inside it.
fs::path comSufixo(fs::path caminho, const char* sufixo) {
  caminho += sufixo;
  return caminho;
}

// ---- Pure pieces ----

TEST(Subida, AchaOPacoteOuAPastaInstalada) {
  struct Caso {
    const char* nome;
    const char* executavel;
    // Empty when there is no bundle that can be swapped. That includes a path that does lie inside
    // an .app but under AppTranslocation: macOS runs a quarantined app from such a temporary
    // read-only mount, so replacing it there would not touch the user's copy.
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
  // The program's content is empty because only the layout counts here. The path tried after it,
  // under build/shell, belongs to no installed folder and must give nothing.
  fs::path instalada = instalarEm(pasta.caminho() / "opt", "", "1.9");
  EXPECT_EQ(update::pastaInstalada(instalada / "bin" / "quorvanos-tv"), instalada);
  EXPECT_EQ(update::pastaInstalada(pasta.caminho() / "build" / "shell" / "quorvanos-tv"), std::nullopt);
}

TEST(Assinatura, LeOQueOCodesignDiz) {
  struct Caso {
    const char* nome;
    // What "codesign -dv" prints, with one field to a line. The last case ends its lines in CRLF,
    // and the carriage return must not end up in the team.
    const char* texto;
    bool developerID;
    // Read independently of the kind of certificate: Apple Development still yields its team,
    // though it does not count as Developer ID. The literal "not set" of an ad-hoc signature
    // becomes an empty string.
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

TEST(Versao, SoUmaVersaoMaiorEhMaisNova) {
  struct Caso {
    const char* baixada;
    const char* atual;
    // Parts compare as numbers, so 1.10 beats 1.9 because 10 is greater than 9, and a missing part
    // counts as zero, which makes 1.9.0 equal to 1.9. Malformed text such as "2..0", "v2.0" or a
    // version with a trailing line break is never newer, nor is a number too large to hold.
    bool nova;
  } casos[] = {
      {"2.0", "1.9", true},     {"1.10", "1.9", true},  {"1.9.1", "1.9", true}, {"1.9", "1.9", false},
      {"1.9.0", "1.9", false},  {"1.8", "1.9", false},  {"", "1.9", false},     {"2.0\n", "1.9", false},
      {"v2.0", "1.9", false},   {"2..0", "1.9", false}, {"2.", "1.9", false},   {"99999999999", "1.9", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(update::maisNova(c.baixada, c.atual), c.nova) << "\"" << c.baixada << "\" vs " << c.atual;
  }
}

// ---- Linux: the installed folder ----

class TrocarNoLinux : public ComDados {
 protected:
  // Installs a working 1.9 whose program writes to marca when it starts. That file lets the tests
  // tell whether a copy was started, and which one.
  void SetUp() override {
    ComDados::SetUp();
    marca = casa.caminho() / "iniciou";
    instalada = instalarEm(casa.caminho() / "opt", programaQueMarca(marca, "1.9"), "1.9");
    executavel = instalada / "bin" / "quorvanos-tv";
    zip = casa.caminho() / "instalador-novo.zip";
  }
  // The swap removes the archive in nearly every outcome, so a test that tries again has to write
  // it anew.
  void publicar(const std::string& conteudo) { escrever(zip, conteudo); }

  fs::path marca, instalada, executavel, zip;
  // Versao limits how long the downloaded program may take to tell its version, and Inicio how
  // long the new copy may take to start.
  update::Limites limites{.Versao = 5s, .Inicio = 2s};
};

TEST_F(TrocarNoLinux, TrocaAPastaEIniciaACopiaNova) {
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  // Leftovers of an earlier failed attempt are cleared before use.
  escrever(casa.caminho() / "opt" / "quorvanos-tv.novo" / "resto", "x");
  escrever(casa.caminho() / "opt" / "quorvanos-tv.velho" / "resto", "x");

  auto r = update::trocarNoLinux(zip, executavel, dados(), {.Prazos = limites});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(ler(instalada / "versao.txt"), "2.0\n");
  // The new copy had started before the call returned.
  EXPECT_EQ(ler(marca), "2.0 começou\n");
  // Neither the unpacked .novo nor the saved .velho may remain beside the program once the new
  // copy has started.
  EXPECT_EQ(arvore(casa.caminho() / "opt"),
            (std::vector<std::string>{"quorvanos-tv/", "quorvanos-tv/bin/", "quorvanos-tv/bin/quorvanos-tv",
                                      "quorvanos-tv/quorvanos-tv.instalacao", "quorvanos-tv/versao.txt"}));
  EXPECT_FALSE(fs::exists(zip));
  // The files the two copies use to hand over, kept in the data folder during the swap, must be
  // gone as well.
  EXPECT_EQ(arvore(dados()), std::vector<std::string>{});
}

TEST_F(TrocarNoLinux, UmaInstalacaoQueComecouAntesDaTrocaAImpede) {
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  int perguntas = 0;
  // Ocupado answers yes the first time it is asked and counts the questions. The swap must then
  // give up with the text of Recusa, without asking again.
  auto r = update::trocarNoLinux(zip, executavel, dados(),
                                 {.Prazos = limites, .Ocupado = [&] { return ++perguntas > 0; }, .Recusa = "espere"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "espere");
  EXPECT_EQ(perguntas, 1);
  EXPECT_EQ(ler(instalada / "versao.txt"), "1.9\n");
  EXPECT_FALSE(fs::exists(marca)) << "no copy was started";
  // Five entries are the installed folder, bin, the program, the marker and versao.txt. A sixth
  // would be something left over from the abandoned swap.
  EXPECT_EQ(arvore(casa.caminho() / "opt").size(), 5u) << ::testing::PrintToString(arvore(casa.caminho() / "opt"));
}

TEST_F(TrocarNoLinux, DevolverPoeDeVoltaAntesDeApagar) {
  // The saved unit is gone (a disk error, a user's hand): the refused one must stay rather than
  // leave nothing at the program's place.
  for (bool atomica : {true, false}) {
    SCOPED_TRACE(atomica ? "com troca atômica" : "com duas renomeações");
    // Never created, so there is nothing to put back. devolver must find that out before it
    // removes the folder in place, and must report failure.
    fs::path sumida = casa.caminho() / "opt" / "quorvanos-tv.velho";
    EXPECT_FALSE(update::devolver(instalada, {.caminho = sumida, .trocaAtomica = atomica}));
    EXPECT_EQ(ler(instalada / "versao.txt"), "1.9\n");
  }
  // And when it is there, it comes back and the refused one goes.
  for (bool atomica : {true, false}) {
    SCOPED_TRACE(atomica ? "com troca atômica" : "com duas renomeações");
    fs::path guardada = casa.caminho() / "opt" / "quorvanos-tv.velho";
    fs::copy(instalada, guardada, fs::copy_options::recursive);
    // Sets the scene after a refused update: 2.0 stands in the program's place while the copy made
    // above holds the saved 1.9. Since the versions differ, the checks can tell which folder ended
    // up where.
    escrever(instalada / "versao.txt", "2.0\n");
    // trocaAtomica tells how the swap was made, by exchanging the two names in one step or by two
    // renames. The outcome must be the same both ways: 1.9 back in place and neither the refused
    // folder nor the .velho name left.
    EXPECT_TRUE(update::devolver(instalada, {.caminho = guardada, .trocaAtomica = atomica}));
    EXPECT_EQ(ler(instalada / "versao.txt"), "1.9\n");
    EXPECT_EQ(arvore(casa.caminho() / "opt").size(), 5u) << ::testing::PrintToString(arvore(casa.caminho() / "opt"));
  }
}

TEST_F(TrocarNoLinux, PastaRenomeadaFicaComONomeDoUsuario) {
  fs::path minha = casa.caminho() / "programas" / "Meu QTV";
  fs::create_directories(minha.parent_path());
  // The folder is recognised by the marker inside it and not by its name, so a renamed one can
  // still update. The archive always holds "quorvanos-tv/", yet the new copy has to take over the
  // name "Meu QTV".
  fs::rename(instalada, minha);
  publicar(zipDoLinux(programaQueMarca(marca, "2.0"), "2.0"));
  auto r = update::trocarNoLinux(zip, minha / "bin" / "quorvanos-tv", dados(), {.Prazos = limites});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(ler(minha / "versao.txt"), "2.0\n");
  EXPECT_EQ(arvore(casa.caminho() / "programas"),
            (std::vector<std::string>{"Meu QTV/", "Meu QTV/bin/", "Meu QTV/bin/quorvanos-tv",
                                      "Meu QTV/quorvanos-tv.instalacao", "Meu QTV/versao.txt"}));
  EXPECT_EQ(ler(marca), "2.0 começou\n");
}

TEST_F(TrocarNoLinux, RecusasDeixamOProgramaComoEstava) {
  const std::string naoFunciona = "a versão baixada não funciona neste computador (";
  struct Caso {
    const char* nome;
    // In the damaged ELF case the literal is split after the 7f escape because the E that follows
    // is a hex digit and would be read as part of it. The length of 7 covers the escape, the
    // letters ELF and three more bytes.
    std::string zip;
    // Only the beginning is compared, since the rest may be the system's own wording, as when the
    // program's interpreter does not exist.
    std::string erro;  // the beginning of the error
    // Set when the running program lies outside an installed folder. The swap is then refused
    // before it does anything with the archive.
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
      {"ELF estragado", zipDoLinux(std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\x55'), "2.0"),
       naoFunciona},
      {"interpretador que falta", zipDoLinux("#!/nao/existe/sh\n", "2.0"), naoFunciona},
      {"versão que falha", zipDoLinux("#!/bin/sh\necho 'erro de carga' >&2\nexit 3\n", "2.0"),
       naoFunciona + "erro de carga); continuo na versão 1.9"},
      {"versão que não responde", zipDoLinux("#!/bin/sh\nexec sleep 30\n", "2.0"),
       naoFunciona + "não respondeu em 1 s); continuo na versão 1.9"},
      {"a mesma versão", zipDoLinux(programaQueMarca(marca, "1.9"), "1.9"),
       "a versão baixada (1.9) não é mais nova que esta (1.9)"},
      {"versão mais velha", zipDoLinux(programaQueMarca(marca, "1.8.3"), "1.8.3"),
       "a versão baixada (1.8.3) não é mais nova que esta (1.9)"},
      {"sai logo ao abrir", zipDoLinux(programaQueSai("2.0"), "2.0"), "a nova versão não abriu; continuo na versão 1.9"},
  };
  // Taken once, before the first case. Each refusal has to lead back to this same state, which is
  // also what the next case starts from.
  auto antes = arvore(casa.caminho() / "opt");
  auto programa = ler(executavel);
  for (const auto& c : casos) {
    publicar(c.zip);
    fs::path exe = c.naArvoreDeBuild ? casa.caminho() / "build" / "quorvanos-tv" : executavel;
    // The one-second limits keep the slow cases short, and the limit shows in the message: a
    // program that sleeps for 30 seconds when asked its version gives "não respondeu em 1 s".
    auto r = update::trocarNoLinux(zip, exe, dados(), {.Prazos = {.Versao = 1s, .Inicio = 1s}});
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().texto.substr(0, c.erro.size()), c.erro) << c.nome << ": " << r.error().texto;
    EXPECT_EQ(arvore(casa.caminho() / "opt"), antes) << c.nome;
    EXPECT_EQ(ler(executavel), programa) << c.nome;
    EXPECT_EQ(arvore(dados()), std::vector<std::string>{}) << c.nome;
    // Until the program's place is known the archive is the caller's to remove.
    EXPECT_EQ(fs::exists(zip), c.naArvoreDeBuild) << c.nome;
  }
  // The equal and older versions could have written this file, so its absence shows they were
  // asked for their version but never started as the new copy.
  EXPECT_FALSE(fs::exists(marca));
}

// A downloaded build that fails saying a lot: the page gets the start of it, cut between
// characters ("xã" is three bytes, so the cut falls inside an "ã" unless it steps back).
TEST_F(TrocarNoLinux, OQueABuildBaixadaDizChegaCurto) {
  // Writes 200000 bytes to the error output on a single line and then fails, so the text can be
  // shortened neither at a line break nor by waiting for more.
  publicar(zipDoLinux("#!/bin/sh\nyes 'xã' | tr -d '\\n' | head -c 200000 >&2\nexit 3\n", "2.0"));
  auto r = update::trocarNoLinux(zip, executavel, dados(), {.Prazos = {.Versao = 5s, .Inicio = 1s}});
  ASSERT_FALSE(r);
  const std::string& texto = r.error().texto;
  EXPECT_LT(texto.size(), 1000u);
  EXPECT_TRUE(texto.starts_with("a versão baixada não funciona neste computador (xãxãxã")) << texto;
  // Fatal because the next line searches for the dots. Without them rfind would find nothing and
  // the last character checked would be that of the whole message.
  ASSERT_TRUE(texto.ends_with("...); continuo na versão 1.9")) << texto;
  // The character before the dots must be a whole one. A cut inside "ã" that did not step back
  // would leave the first of its two bytes here in place of the "x".
  EXPECT_EQ(texto.substr(0, texto.rfind("...)")).back(), 'x');
}

TEST_F(TrocarNoLinux, CopiaCortadaEntreAsRenomeacoesVoltaAoLugar) {
  fs::path opt = casa.caminho() / "opt";
  PastaTemporaria mac;
  fs::path pacote = mac.caminho() / "Quorvanos na TV.app";
  // The Mac bundle exists only under its .velho name, as it would after a swap was cut off between
  // its two renames.
  escrever(comSufixo(pacote, ".velho") / "Contents" / "MacOS" / "quorvanos-tv", "x", 0755);
  struct Caso {
    const char* nome;
    // Run just before its own case, since the cases build on each other: the first moves the
    // installed folder away, and the recovery has to bring it back before the second can copy it.
    std::function<void()> preparar;
    // The path the program was started from. Recovery is considered only when it lies in a unit
    // whose name ends in .velho, so a copy running from its proper place changes nothing.
    fs::path executavel;
    bool voltou;
    // With both folders present, the .velho one must stay too: the proper place is taken, and
    // renaming over it could destroy a good copy. A .velho folder without the marker is not this
    // program's and is left alone.
    fs::path fica;  // what stands afterwards
  } casos[] = {
      {"só o .velho ficou", [&] { fs::rename(instalada, comSufixo(instalada, ".velho")); },
       comSufixo(instalada, ".velho") / "bin" / "quorvanos-tv", true, instalada},
      {"as duas existem: nada muda", [&] { fs::copy(instalada, comSufixo(instalada, ".velho"), fs::copy_options::recursive); },
       comSufixo(instalada, ".velho") / "bin" / "quorvanos-tv", false, comSufixo(instalada, ".velho")},
      {"rodando do lugar certo", [] {}, executavel, false, instalada},
      {"pasta .velho sem a marca", [&] { escrever(opt / "outra.velho" / "bin" / "q", "x"); },
       opt / "outra.velho" / "bin" / "q", false, opt / "outra.velho"},
      {"pacote do Mac", [] {}, comSufixo(pacote, ".velho") / "Contents" / "MacOS" / "quorvanos-tv", true, pacote},
  };
  for (const auto& c : casos) {
    c.preparar();
    EXPECT_EQ(update::recuperarUnidade(c.executavel), c.voltou) << c.nome;
    EXPECT_TRUE(fs::exists(c.fica)) << c.nome;
    // The case with both folders leaves its copy behind, which would change the outcome of those
    // after it.
    fs::remove_all(comSufixo(instalada, ".velho"));
  }
  // The bundle was moved back and not copied, so its .velho name no longer exists.
  EXPECT_FALSE(fs::exists(comSufixo(pacote, ".velho")));
}

// ---- macOS: the bundle, through stand-ins ----

class TrocarNoMac : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    usarSubstitutos();
    marca = casa.caminho() / "iniciou";
    velho = programaQueMarca(marca, "1.9");
    novo = programaQueMarca(marca, "2.0");
    pacote = casa.caminho() / "Applications" / "Quorvanos na TV.app";
    escrever(pacote / "Contents" / "MacOS" / "quorvanos-tv", velho, 0755);
    // The ditto on the PATH is told through QRV_DITTO_CONTEUDO to deliver this folder as the
    // archive's content. Tests change what the archive holds by editing the folder, and the zip
    // itself needs only exist.
    conteudo = casa.caminho() / "conteudo-do-zip";
    escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "MacOS" / "quorvanos-tv", novo, 0755);
    ::setenv("QRV_DITTO_CONTEUDO", conteudo.c_str(), 1);
    zip = casa.caminho() / "instalador-novo.zip";
    escrever(zip, "PK");
  }
  // Calls the swap as the installed program would, with its own path inside the bundle. The
  // one-second start limit is what the tests of a copy that fails to open wait for.
  Resultado<> trocar() {
    return update::trocarNoMac(zip, pacote / "Contents" / "MacOS" / "quorvanos-tv", dados(), {.Prazos = {.Versao = 5s, .Inicio = 1s}});
  }
  // Gives a bundle the signature text that the codesign on the PATH reports for it. The file lies
  // inside the bundle, so it goes along when the folder is unpacked or renamed.
  void assinar(const fs::path& bundle, const std::string& equipe) {
    escrever(bundle / "Contents" / "assinatura.txt",
             "Authority=Developer ID Application: Alguém (" + equipe + ")\nTeamIdentifier=" + equipe + "\n");
  }

  fs::path marca, pacote, conteudo, zip;
  std::string velho, novo;
};

TEST_F(TrocarNoMac, DittoProvaEOpen) {
  // The new copy's start line, with the page's secret address, goes to a file only the user reads.
  const fs::path modo = casa.caminho() / "modo-da-saida";
  ::setenv("QRV_MODO_DA_SAIDA", modo.c_str(), 1);
  auto r = trocar();
  ASSERT_TRUE(r) << r.error().texto;
  std::string d = "CASA/xdg/QuorvanosTV";
  // The archive is unpacked beside the installed bundle, so putting it in place is a rename within
  // one folder. The installed copy has no Developer ID here, so no signature check of the new one
  // follows. "open -n" asks for a new instance while the old one still runs, and the output file
  // is where the old copy reads the start line.
  EXPECT_EQ(registro(), (std::vector<std::string>{
                            "ditto -x -k CASA/instalador-novo.zip CASA/Applications/Quorvanos na TV.app.novo",
                            "codesign -dv --verbose=2 CASA/Applications/Quorvanos na TV.app",
                            "open -n --stdout " + d + "/inicio-novo.txt CASA/Applications/Quorvanos na TV.app --args --depois-da-troca " + d +
                                                "/troca-pendente",
                        }));
  EXPECT_EQ(ler(pacote / "Contents" / "MacOS" / "quorvanos-tv"), novo);
  EXPECT_EQ(ler(marca), "2.0 começou\n");
  // Owner read and write only.
  EXPECT_EQ(ler(modo), "600\n");
  EXPECT_EQ(arvore(casa.caminho() / "Applications"),
            (std::vector<std::string>{"Quorvanos na TV.app/", "Quorvanos na TV.app/Contents/",
                                      "Quorvanos na TV.app/Contents/MacOS/",
                                      "Quorvanos na TV.app/Contents/MacOS/quorvanos-tv"}));
  EXPECT_EQ(arvore(dados()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(TrocarNoMac, AssinaturaDaMesmaEquipe) {
  assinar(pacote, "AB12CD34EF");
  assinar(conteudo / "Quorvanos na TV.app", "AB12CD34EF");
  auto r = trocar();
  ASSERT_TRUE(r) << r.error().texto;
  // Five calls: unpack, read the installed signature, verify the new bundle, read its signature,
  // open. The count is asserted first because the entries are then read by index.
  ASSERT_EQ(registro().size(), 5u) << ::testing::PrintToString(registro());
  EXPECT_EQ(registro()[2], "codesign --verify --deep --strict CASA/Applications/Quorvanos na TV.app.novo/Quorvanos na TV.app");
  // Read from the unpacked bundle before it takes the installed one's place, so a team that does
  // not match is refused with nothing moved.
  EXPECT_EQ(registro()[3], "codesign -dv --verbose=2 CASA/Applications/Quorvanos na TV.app.novo/Quorvanos na TV.app");
}

TEST_F(TrocarNoMac, RecusasNaoTrocamNada) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    // Compared whole, unlike on Linux, as the tools' messages are fixed by the test. The spaces
    // and line break around ditto's message must be trimmed, and a new bundle without a team is
    // reported as "nenhuma".
    std::string erro;
    // True only for the copy that exits at once, the one refusal that can be found out only by
    // opening it.
    bool abriu = false;
  } casos[] = {
      {"ditto falha", [] { ::setenv("QRV_DITTO_FALHA", "  ditto: Couldn't read PKZip signature  \n", 1); },
       "não consegui abrir o .zip novo: ditto: Couldn't read PKZip signature"},
      {"zip sem o app", [&] { fs::rename(conteudo / "Quorvanos na TV.app", conteudo / "Outro.app"); },
       "o .zip novo veio sem o app"},
      {"verificação da assinatura falha",
       [&] {
         // Both bundles get the same team, so the refusal can only come from the failed
         // verification and not from the comparison of teams.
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
      {"não é mais novo",
       [&] { escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "MacOS" / "quorvanos-tv", velho, 0755); },
       "a versão baixada (1.9) não é mais nova que esta (1.9)"},
      {"sai logo ao abrir",
       [&] {
         escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "MacOS" / "quorvanos-tv", programaQueSai("2.0"), 0755);
       },
       "a nova versão não abriu; continuo na versão 1.9", true},
  };
  for (const auto& c : casos) {
    c.preparar();
    auto r = trocar();
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().texto, c.erro) << c.nome;
    EXPECT_EQ(ler(pacote / "Contents" / "MacOS" / "quorvanos-tv"), velho) << c.nome;
    // Counts the entries of the folder without naming them, so a leftover under whatever name is
    // noticed.
    auto aoLado = std::distance(fs::directory_iterator(casa.caminho() / "Applications"), fs::directory_iterator());
    EXPECT_EQ(aoLado, 1) << c.nome << ": nothing beside the bundle";
    EXPECT_FALSE(fs::exists(zip)) << c.nome;
    bool abriu = false;
    for (const auto& linha : registro()) abriu = abriu || linha.starts_with("open");
    EXPECT_EQ(abriu, c.abriu) << c.nome;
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
  // One path lies in no bundle at all and the other in a translocated one. Both get the same
  // advice, since moving the app to Applications solves either.
  for (fs::path exe : {casa.caminho() / "Downloads" / "quorvanos-tv",
                       casa.caminho() / "AppTranslocation" / "X" / "Quorvanos na TV.app" / "Contents" / "MacOS" / "q"}) {
    auto r = update::trocarNoMac(zip, exe, dados());
    ASSERT_FALSE(r) << exe;
    EXPECT_EQ(r.error().texto, arraste) << exe;
  }
  // Nothing was logged, so the refusal came before ditto, codesign or open were called.
  EXPECT_TRUE(registro().empty());
}

}  // namespace

TEST_F(TrocarNoMac, CopiaAtrasadaNaoServeDepoisQueAVelhaDesistiu) {
  // The new copy, started by the system where no process comes back, takes longer than the limit;
  // when it finally looks, the old one has put itself back: it must not serve.
  fs::path desfecho = casa.caminho() / "desfecho";
  // The script serves only if it manages to delete the pending file it is given, so that one
  // deletion decides between the two copies. The old one stops waiting after 1 second and
  // withdraws the file; the new one wakes after 2, its rm fails, and it writes "desistiu".
  escrever(conteudo / "Quorvanos na TV.app" / "Contents" / "MacOS" / "quorvanos-tv",
           "#!/bin/sh\n"
           "if [ \"$1\" = --versao ]; then echo 2.0; exit 0; fi\n"
           "[ \"$1\" = --depois-da-troca ] || exit 1\n"
           "sleep 2\n"
           "if rm \"$2\" 2>/dev/null; then echo serviu > '" + desfecho.string() + "'; echo '" +
               std::string(update::kLinhaDeInicio) + " http://127.0.0.1:1/x/'\n"
           "else echo desistiu > '" + desfecho.string() + "'; fi\n",
           0755);
  auto r = trocar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "a nova versão não abriu; continuo na versão 1.9");
  EXPECT_EQ(ler(pacote / "Contents" / "MacOS" / "quorvanos-tv"), velho);
  // The late copy is still asleep when trocar returns, so its verdict has to be awaited. Waiting
  // for the line break avoids reading the file between its creation and its writing.
  ASSERT_TRUE(esperarAte([&] { return fs::exists(desfecho) && ler(desfecho).ends_with("\n"); }, 30s));
  EXPECT_EQ(ler(desfecho), "desistiu\n");
}

TEST(AvisoDaRede, SoNoMacSoDepoisDeUmaTrocaESoUmaVez) {
  // The order of the checks matters from here on, because the notice depends on state kept in the
  // process: this one has to run before aceitarTroca accepts anything.
  EXPECT_EQ(update::avisoDaRedeLocal(true), "") << "not started by an update";
  PastaTemporaria pasta;
  fs::path outro = pasta.caminho() / "outro";
  escrever(outro, "");
  EXPECT_FALSE(update::aceitarTroca(outro, pasta.caminho())) << "only the update's own file";
  EXPECT_TRUE(fs::exists(outro));
  fs::path marca = pasta.caminho() / "troca-pendente";
  escrever(marca, "");
  // Accepting deletes the file, which is why the same path is refused the second time, and makes
  // the notice available.
  ASSERT_TRUE(update::aceitarTroca(marca, pasta.caminho()));
  EXPECT_FALSE(fs::exists(marca));
  EXPECT_FALSE(update::aceitarTroca(marca, pasta.caminho())) << "taken once only";
  // Asking on Linux must not use the notice up: the next call, for macOS, still gets the text.
  EXPECT_EQ(update::avisoDaRedeLocal(false), "") << "Linux asks nothing";
  EXPECT_EQ(update::avisoDaRedeLocal(true),
            "O instalador acabou de ser atualizado: o macOS pode perguntar de novo se ele pode acessar a rede local. "
            "Responda \"Permitir\" e, se a lista vier vazia, procure de novo.");
  EXPECT_EQ(update::avisoDaRedeLocal(true), "") << "said once";
}
