// The archive of a new build is unpacked only inside its folder: hostile names and links refuse
// the whole archive and nothing lands outside.
#include <sys/stat.h>

#include "tests/update/ambiente.h"
#include "update/desempacotar.h"

using namespace qrv;
using namespace qrv::teste;
namespace fs = std::filesystem;

namespace {

// One archive with the exact result expected from it: the error text in full and what is left in
// the destination. In arvore folders end in a slash and links show their target.
struct Caso {
  const char* nome;
  std::vector<entradaDoZip> entradas;
  std::string erro;  // empty: unpacked
  std::vector<std::string> arvore;  // of the destination folder
};

}  // namespace

TEST(Desempacotar, SoDentroDaPasta) {
  // Entries are handled in order and a refusal does not undo the earlier ones, so "q/a" stays in
  // the last case. A refused link leaves not even its parent "q/" behind.
  const Caso casos[] = {
      {"pastas, arquivos e um link que fica dentro",
       {{.Nome = "q/", .Tipo = 0040000, .Modo = 0700},
        {.Nome = "q/bin/x", .Conteudo = "#!/bin/sh\n", .Modo = 0755},
        {.Nome = "q/lib/atual", .Tipo = 0120000, .Alvo = "../bin/x"}},
       "",
       {"q/", "q/bin/", "q/bin/x", "q/lib/", "q/lib/atual -> ../bin/x"}},
      {"nome que sobe com ..", {{.Nome = "q/../../fora", .Conteudo = "x"}}, "a entrada \"q/../../fora\" sai da pasta", {}},
      {"nome absoluto", {{.Nome = "/tmp/fora", .Conteudo = "x"}}, "a entrada \"/tmp/fora\" sai da pasta", {}},
      {"link relativo que sai da pasta",
       {{.Nome = "q/l", .Tipo = 0120000, .Alvo = "../../fora"}},
       "o link \"q/l\" aponta para fora da pasta",
       {}},
      {"link absoluto", {{.Nome = "q/l", .Tipo = 0120000, .Alvo = "/etc"}}, "o link \"q/l\" aponta para fora da pasta", {}},
      {"arquivo bom antes de um ruim fica, o ruim não",
       {{.Nome = "q/a", .Conteudo = "a"}, {.Nome = "q/../../b", .Conteudo = "b"}},
       "a entrada \"q/../../b\" sai da pasta",
       {"q/", "q/a"}},
  };
  for (const auto& c : casos) {
    PastaTemporaria pasta;
    fs::path zip = pasta.caminho() / "a.zip";
    escrever(zip, zipCom(c.entradas));
    // The destination lies three levels down so that an escape is still seen: "q/../../fora" would
    // land in um/dois, inside the temporary folder that is counted below.
    fs::path destino = pasta.caminho() / "um" / "dois" / "novo";
    auto r = update::desempacotarZip(zip, destino);
    EXPECT_EQ(r ? "" : r.error().texto, c.erro) << c.nome;
    EXPECT_EQ(arvore(destino), c.arvore) << c.nome;
    // The 4 are a.zip, um, um/dois and um/dois/novo, so the first case must give 4 + 5 = 9
    // entries. The destination exists even after a refusal.
    EXPECT_EQ(arvore(pasta.caminho()).size(), 4 + c.arvore.size()) << c.nome << ": something landed outside";
    // An absolute name would leave the temporary folder, where the count cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/fora")) << c.nome;
  }
}

TEST(Desempacotar, NaoEscreveAtravesDeLink) {
  PastaTemporaria pasta;
  fs::path zip = pasta.caminho() / "a.zip";
  // The link "l" points to "q" and stays inside, so its target is no reason to refuse it. The
  // third entry is the one under test, as writing "l/x" would follow the link and create "q/x".
  escrever(zip, zipCom({{.Nome = "q/", .Tipo = 0040000, .Modo = 0755},
                        {.Nome = "l", .Tipo = 0120000, .Alvo = "q"},
                        {.Nome = "l/x", .Conteudo = "x"}}));
  auto r = update::desempacotarZip(zip, pasta.caminho() / "novo");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(pasta.caminho() / "novo" / "q" / "x"));
}

TEST(Desempacotar, ModosEBitsDeExecucao) {
  PastaTemporaria pasta;
  fs::path zip = pasta.caminho() / "a.zip";
  escrever(zip, zipCom({{.Nome = "x", .Conteudo = "x", .Modo = 04755},
                        {.Nome = "y", .Conteudo = "y", .Modo = 0400},
                        {.Nome = "d/", .Tipo = 0040000, .Modo = 0700}}));
  ASSERT_TRUE(update::desempacotarZip(zip, pasta.caminho() / "novo"));
  struct Modo {
    const char* nome;
    // The setuid bit of "x" is dropped, the owner gains write permission on "y", and the folder is
    // opened from 0700 to 0755.
    unsigned esperado;
  } modos[] = {{"x", 0755}, {"y", 0600}, {"d", 0755}};
  for (const auto& m : modos) {
    struct stat info {};
    // lstat looks at the entry itself, so a link could not pass with its target's mode.
    ASSERT_EQ(::lstat((pasta.caminho() / "novo" / m.nome).c_str(), &info), 0) << m.nome;
    // The mask keeps the setuid, setgid and sticky bits, so a surviving 04755 would differ from
    // 0755.
    EXPECT_EQ(info.st_mode & 07777, m.esperado) << m.nome;
  }
}

TEST(Desempacotar, LimiteEArquivoQueNaoEhZip) {
  PastaTemporaria pasta;
  fs::path grande = pasta.caminho() / "grande.zip";
  // Eleven bytes against a limit of 10, the smallest excess.
  escrever(grande, zipCom({{.Nome = "x", .Conteudo = std::string(11, 'x')}}));
  auto r = update::desempacotarZip(grande, pasta.caminho() / "a", 10);
  EXPECT_EQ(r ? "" : r.error().texto, "o conteúdo passa do tamanho aceito");

  fs::path lixo = pasta.caminho() / "lixo.zip";
  // It starts with the letters "PK" as a real archive does, so looking at those two alone would
  // not be enough to refuse it.
  escrever(lixo, "PK isto não é um zip");
  EXPECT_FALSE(update::desempacotarZip(lixo, pasta.caminho() / "b"));
}
