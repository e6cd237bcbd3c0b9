// The macOS bundle that scripts/app-macos builds on Linux, as the self-update meets it: the
// archive served by the fake portal and downloaded as the job does, unpacked by the stand-in
// ditto (which unpacks for real when given no folder to copy), the ".app" walk from the program
// inside, and the swap, which on Linux stops where the new copy must run. Also each slice's
// ad-hoc signature, checked page by page against the bytes and slot by slot against the files it
// seals. Skipped until the bundle is built.
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "base/plataforma.h"
#include "base/processo.h"
#include "portal/baixar.h"
#include "portal/portal.h"
#include "tests/update/ambiente.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kPasta = QRV_APP_MACOS;
const fs::path kZip = kPasta / "quorvanos-tv-mac.zip";
const fs::path kApp = kPasta / "Quorvanos na TV.app";
const fs::path kPrograma = "Contents/MacOS/quorvanos-tv";

class AppDoMac : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    if (!fs::exists(kZip)) GTEST_SKIP() << kZip << " não existe: scripts/app-macos o constrói";
    usarSubstitutos();
    portal.definir(std::string(portal::kCaminhoInstaladorMac),
                   {.Tipo = "application/zip", .Arquivo = kZip.string()});
  }

  // The archive where the job puts it, fetched through the download helper.
  fs::path baixar() {
    fs::path zip = dados() / "instalador-novo.zip";
    fs::create_directories(dados());
    auto ok = portal::baixar(portal::enderecoDoPortal(portal::kCaminhoInstaladorMac), zip, portal::kAssinaturaZip);
    EXPECT_TRUE(ok) << ok.error().texto;
    return zip;
  }
};

TEST_F(AppDoMac, DittoDesempacotaOPacoteQueOCaminhoAcha) {
  fs::path zip = baixar();
  fs::path novo = casa.caminho() / "novo";
  auto ditto = processo::rodar({"ditto", "-x", "-k", zip.string(), novo.string()});
  ASSERT_TRUE(ditto) << ditto.error().texto;
  ASSERT_EQ(ditto->Status, 0) << ditto->Texto;

  // The archive holds the bundle at its top level, file for file as the build laid it out.
  EXPECT_EQ(arvore(novo / update::kNomeDoApp), arvore(kApp));
  std::vector<std::string> topo;
  for (const auto& nome : arvore(novo))
    if (nome.find('/') == nome.size() - 1) topo.push_back(nome);
  EXPECT_EQ(topo, std::vector<std::string>{std::string(update::kNomeDoApp) + "/"});
  fs::path programa = novo / update::kNomeDoApp / kPrograma;
  EXPECT_EQ(::access(programa.c_str(), X_OK), 0) << "the program lost its executable mode";
  EXPECT_EQ(ler(programa), ler(kApp / kPrograma));

  // The walk from the program finds the unpacked bundle; the legacy provider is inside the
  // program, so there is no module folder for it to point OpenSSL at.
  EXPECT_EQ(update::pacoteDoMac(programa), novo / update::kNomeDoApp);
  auto unidade = update::unidadeDoPrograma(programa, true);
  ASSERT_TRUE(unidade) << unidade.error().texto;
  EXPECT_EQ(*unidade, novo / update::kNomeDoApp);
  EXPECT_EQ(plataforma::modulosDoOpenSSL(programa), std::nullopt);

  // Info.plist names that program.
  pugi::xml_document plist;
  ASSERT_TRUE(plist.load_file((novo / update::kNomeDoApp / "Contents/Info.plist").c_str()));
  auto dict = plist.child("plist").child("dict");
  std::string executavel;
  for (auto chave = dict.child("key"); chave; chave = chave.next_sibling("key"))
    if (chave.text().get() == std::string("CFBundleExecutable")) executavel = chave.next_sibling().text().get();
  EXPECT_EQ(executavel, kPrograma.filename().string());
}

// On Linux the Mach-O cannot run, so the swap ends at the new copy's version check, with every
// step before it done on the real archive and the running bundle left as it was.
TEST_F(AppDoMac, TrocaChegaAProvaDaCopiaNova) {
  fs::path marca = casa.caminho() / "iniciou";
  fs::path pacote = casa.caminho() / "Applications" / update::kNomeDoApp;
  std::string velho = programaQueMarca(marca, "1.9");
  escrever(pacote / kPrograma, velho, 0755);
  fs::path zip = baixar();

  auto r = update::trocarNoMac(zip, pacote / kPrograma, dados(), {.Prazos = {.Versao = 5s, .Inicio = 1s}});
  ASSERT_FALSE(r);
  // The program was found where the walk expects it inside the unpacked bundle, and it was a
  // file the kernel would not run, not a missing one.
  std::string novo = (pacote.string() + ".novo") + "/" + std::string(update::kNomeDoApp) + "/" + kPrograma.string();
  EXPECT_EQ(r.error().texto, "a versão baixada não funciona neste computador (não consegui iniciar " + novo + ": " +
                                 std::strerror(ENOEXEC) + "); continuo na versão 1.9");
  EXPECT_EQ(registro(), (std::vector<std::string>{
                            "ditto -x -k CASA/xdg/QuorvanosTV/instalador-novo.zip CASA/Applications/Quorvanos na TV.app.novo",
                            "codesign -dv --verbose=2 CASA/Applications/Quorvanos na TV.app",
                        }));
  EXPECT_EQ(ler(pacote / kPrograma), velho);
  EXPECT_EQ(arvore(casa.caminho() / "Applications"),
            (std::vector<std::string>{"Quorvanos na TV.app/", "Quorvanos na TV.app/Contents/",
                                      "Quorvanos na TV.app/Contents/MacOS/",
                                      "Quorvanos na TV.app/Contents/MacOS/quorvanos-tv"}));
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(marca));
}

// ---- scripts/verificar-app-macos ----

void rodarOuFalhar(const std::vector<std::string>& comando) {
  auto r = processo::rodar(comando);
  ASSERT_TRUE(r) << r.error().texto;
  ASSERT_EQ(r->Status, 0) << comando.front() << ": " << r->Texto;
}

// The check on the bundle as built, and on copies broken the ways a bundle goes wrong: each
// defect named in the check's words, with the file and the architecture.
TEST_F(AppDoMac, VerificacaoAceitaOPacoteENomeiaCadaDefeito) {
  const std::string llvm = "/usr/lib/llvm-14/bin/";
  const std::string programa = "Contents/MacOS/quorvanos-tv";
  struct Caso {
    const char* nome;
    std::function<void(const std::string& programa)> estragar;
    std::string diz;  // a line of the check's output
    bool passa;
  } casos[] = {
      {"como foi construído", [](const std::string&) {},
       "verificar-app-macos: 1 arquivo(s) Mach-O conferido(s), nada fora do pacote", true},
      {"um byte do Info.plist mudado",
       [](const std::string& p) {
         fs::path info = fs::path(p).parent_path().parent_path() / "Info.plist";
         std::string texto = ler(info);
         auto onde = texto.find("pt_BR");
         ASSERT_NE(onde, std::string::npos);
         texto[onde + 4] = 'T';
         escrever(info, texto, 0644);
       },
       "verificar-app-macos: " + programa + " (arm64): o Info.plist não é o que a assinatura selou", false},
      {"recurso acrescentado",
       [](const std::string& p) {
         escrever(fs::path(p).parent_path().parent_path() / "Resources/leia-me.txt", "olá\n", 0644);
       },
       "verificar-app-macos: Contents/Resources/leia-me.txt: arquivo fora do selo de CodeResources", false},
      {"recurso mudado",
       [](const std::string& p) {
         std::ofstream(fs::path(p).parent_path().parent_path() / "Resources/quorvanos-tv.icns",
                       std::ios::binary | std::ios::app) << '\0';
       },
       "verificar-app-macos: Contents/Resources/quorvanos-tv.icns: o conteúdo não é o que CodeResources selou", false},
      // The x86_64 slice as the linker left it, which signs only arm64.
      {"fatia x86_64 sem assinatura",
       [&](const std::string& p) {
         rodarOuFalhar({llvm + "llvm-lipo", p, "-replace", "x86_64", (kPasta / "x86_64/programa/shell/quorvanos-tv").string(),
                        "-output", p + ".trocado"});
         fs::rename(p + ".trocado", p);
       },
       "verificar-app-macos: " + programa +
           " (x86_64): sem assinatura (o Apple silicon não roda código sem ela, e o Gatekeeper recusa o pacote)",
       false},
      // llvm-lipo puts the x86_64 slice first, at 4096: this is its second page.
      {"uma página do programa mudada",
       [](const std::string& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(8192);
         f.put('\x5a');
       },
       "verificar-app-macos: " + programa + " (x86_64): 1 página(s) não conferem com o hash, a primeira a 1", false},
      {"só arm64",
       [&](const std::string& p) {
         rodarOuFalhar({llvm + "llvm-lipo", "-thin", "arm64", p, "-output", p + ".fino"});
         fs::rename(p + ".fino", p);
       },
       "verificar-app-macos: Contents/MacOS/quorvanos-tv: sem a arquitetura x86_64", false},
      {"libcurl do Homebrew",
       [&](const std::string& p) {
         rodarOuFalhar({llvm + "llvm-install-name-tool", "-change", "/usr/lib/libcurl.4.dylib",
                        "/opt/homebrew/opt/curl/lib/libcurl.4.dylib", p});
       },
       "verificar-app-macos: Contents/MacOS/quorvanos-tv (arm64): /opt/homebrew/opt/curl/lib/libcurl.4.dylib fica fora "
       "do pacote",
       false},
      {"caminho de busca do Homebrew",
       [&](const std::string& p) { rodarOuFalhar({llvm + "llvm-install-name-tool", "-add_rpath", "/opt/homebrew/lib", p}); },
       "verificar-app-macos: Contents/MacOS/quorvanos-tv (x86_64): caminho de busca /opt/homebrew/lib", false},
      {"caminho desta máquina",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << QRV_FONTE << "/base/erro.h";
       },
       std::string("verificar-app-macos: Contents/MacOS/quorvanos-tv: contém o caminho ") + QRV_FONTE + " desta máquina",
       false},
  };
  int i = 0;
  for (const auto& caso : casos) {
    fs::path copia = casa.caminho() / std::to_string(i++) / update::kNomeDoApp;
    fs::create_directories(copia);
    fs::copy(kApp, copia, fs::copy_options::recursive);
    caso.estragar((copia / kPrograma).string());
    auto r = processo::rodar({std::string(QRV_FONTE) + "/scripts/verificar-app-macos", copia.string()});
    ASSERT_TRUE(r) << caso.nome << ": " << r.error().texto;
    EXPECT_EQ(r->Status == 0, caso.passa) << caso.nome << ":\n" << r->Texto;
    EXPECT_NE(("\n" + r->Texto + "\n").find("\n" + caso.diz + "\n"), std::string::npos) << caso.nome << ":\n" << r->Texto;
    // The table names the program with its architectures whatever the verdict.
    EXPECT_NE(r->Texto.find("Contents/MacOS/quorvanos-tv"), std::string::npos) << caso.nome;
    // The Apple Event Manager's calls of the reopen event are checked against their stub.
    if (caso.passa) {
      EXPECT_NE(r->Texto.find(" x86_64/CoreServices: 3 "), std::string::npos) << r->Texto;
      EXPECT_NE(r->Texto.find(" arm64/CoreServices: 3 "), std::string::npos) << r->Texto;
    }
  }
}

// ---- The code signature of the arm64 slice ----

uint32_t grande(const std::string& b, size_t onde) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b.at(onde + i))); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
uint32_t pequeno(const std::string& b, size_t onde) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b.at(onde + i))); };
  return u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

std::string sha256(std::string_view dados) {
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned tamanho = 0;
  EVP_Digest(dados.data(), dados.size(), resumo, &tamanho, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(resumo), tamanho);
}

// Apple silicon runs no code whose pages do not match the hashes of its CodeDirectory; a rewrite
// after the link (install_name_tool, lipo done wrong) breaks them silently. Gatekeeper also wants
// Info.plist and the resources sealed through the special slots, in both slices.
TEST_F(AppDoMac, CadaFatiaTemAssinaturaQueConfereComOsBytesEOSelo) {
  std::string arquivo = ler(kApp / kPrograma);
  const std::string info = ler(kApp / "Contents/Info.plist");
  const std::string selo = ler(kApp / "Contents/_CodeSignature/CodeResources");
  ASSERT_EQ(grande(arquivo, 0), 0xcafebabeu) << "not a universal binary";
  std::map<uint32_t, std::string> fatias;
  for (uint32_t i = 0, n = grande(arquivo, 4); i < n; ++i) {
    size_t entrada = 8 + 20 * i;
    fatias[grande(arquivo, entrada)] = arquivo.substr(grande(arquivo, entrada + 8), grande(arquivo, entrada + 12));
  }
  constexpr uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000c;
  ASSERT_EQ(fatias.size(), 2u);
  for (auto cpu : {kX86_64, kArm64}) {
    SCOPED_TRACE(cpu == kArm64 ? "arm64" : "x86_64");
    ASSERT_TRUE(fatias.contains(cpu));
    const std::string& fatia = fatias[cpu];
    ASSERT_EQ(pequeno(fatia, 0), 0xfeedfacfu);

    constexpr uint32_t kLcCodeSignature = 0x1d;
    size_t comando = 32;
    uint32_t inicio = 0, tamanho = 0;
    for (uint32_t i = 0, n = pequeno(fatia, 16); i < n; ++i) {
      if (pequeno(fatia, comando) == kLcCodeSignature) {
        inicio = pequeno(fatia, comando + 8);
        tamanho = pequeno(fatia, comando + 12);
      }
      comando += pequeno(fatia, comando + 4);
    }
    ASSERT_NE(tamanho, 0u) << "no LC_CODE_SIGNATURE";
    EXPECT_EQ(inicio + tamanho, fatia.size()) << "the signature must end the slice";
    ASSERT_EQ(grande(fatia, inicio), 0xfade0cc0u) << "no embedded signature";

    std::map<uint32_t, size_t> blobs;
    for (uint32_t i = 0, n = grande(fatia, inicio + 8); i < n; ++i)
      blobs[grande(fatia, inicio + 12 + 8 * i)] = inicio + grande(fatia, inicio + 16 + 8 * i);
    ASSERT_TRUE(blobs.contains(0)) << "no CodeDirectory";
    ASSERT_TRUE(blobs.contains(2)) << "no requirement set";
    size_t diretorio = blobs[0];
    ASSERT_EQ(grande(fatia, diretorio), 0xfade0c02u);
    uint32_t bandeiras = grande(fatia, diretorio + 12);
    uint32_t hashes = grande(fatia, diretorio + 16);
    uint32_t identificador = grande(fatia, diretorio + 20);
    uint32_t especiais = grande(fatia, diretorio + 24);
    uint32_t paginas = grande(fatia, diretorio + 28);
    uint32_t limite = grande(fatia, diretorio + 32);
    auto tamanhoDoHash = static_cast<unsigned char>(fatia.at(diretorio + 36));
    auto tipoDoHash = static_cast<unsigned char>(fatia.at(diretorio + 37));
    auto pagina = size_t{1} << static_cast<unsigned char>(fatia.at(diretorio + 39));
    EXPECT_EQ(bandeiras, 0x2u) << "ad hoc, and no longer the linker's signature";
    ASSERT_EQ(tipoDoHash, 2) << "not SHA-256";
    ASSERT_EQ(tamanhoDoHash, 32);
    EXPECT_EQ(pagina, 4096u);
    EXPECT_STREQ(fatia.c_str() + diretorio + identificador, "br.com.bravelume.tv");
    EXPECT_EQ(limite, inicio) << "the signature must cover everything before it";
    ASSERT_EQ(paginas, (limite + pagina - 1) / pagina);
    for (uint32_t i = 0; i < paginas; ++i) {
      std::string_view bytes(fatia.data() + i * pagina, std::min<size_t>(pagina, limite - i * pagina));
      ASSERT_EQ(sha256(bytes), fatia.substr(diretorio + hashes + i * tamanhoDoHash, tamanhoDoHash)) << "page " << i;
    }
    ASSERT_GE(especiais, 3u);
    auto especial = [&](uint32_t n) { return fatia.substr(diretorio + hashes - n * tamanhoDoHash, tamanhoDoHash); };
    EXPECT_EQ(especial(1), sha256(info)) << "Info.plist";
    std::string requisitos = fatia.substr(blobs[2], grande(fatia, blobs[2] + 4));
    EXPECT_EQ(requisitos, std::string("\xfa\xde\x0c\x01\0\0\0\x0c\0\0\0\0", 12)) << "an empty requirement set";
    EXPECT_EQ(especial(2), sha256(requisitos)) << "the requirement set";
    EXPECT_EQ(especial(3), sha256(selo)) << "CodeResources";
  }
}

}  // namespace
