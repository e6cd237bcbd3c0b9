// Archives are unpacked only inside their folder: hostile names and links refuse the whole
// archive, nothing lands outside, and a broken entry leaves nothing of itself.
#include "base/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "tests/apoio/apoio.h"
#include "tests/apoio/zip.h"

using namespace qrv;
using namespace qrv::teste;
namespace fs = std::filesystem;

namespace {

void escrever(const fs::path& caminho, const std::string& conteudo) {
  fs::create_directories(caminho.parent_path());
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << conteudo;
}

struct Caso {
  const char* nome;
  std::vector<entradaDoZip> entradas;
  std::string erro;  // empty: unpacked
  std::vector<std::string> arvore;  // of the destination folder
};

}  // namespace

TEST(Desempacotar, SoDentroDaPasta) {
  const Caso casos[] = {
      {"pastas, arquivos e um link que fica dentro",
       {{.Nome = "q/", .Tipo = 0040000, .Modo = 0700},
        {.Nome = "q/bin/x", .Conteudo = "#!/bin/sh\n", .Modo = 0755},
        {.Nome = "q/lib/atual", .Tipo = 0120000, .Alvo = "../bin/x"}},
       "",
       {"q/", "q/bin/", "q/bin/x", "q/lib/", "q/lib/atual -> ../bin/x"}},
      {"links de um framework do macOS, um através do outro",
       {{.Nome = "F/Versions/A/F", .Conteudo = "bin", .Modo = 0755},
        {.Nome = "F/Versions/Current", .Tipo = 0120000, .Alvo = "A"},
        {.Nome = "F/F", .Tipo = 0120000, .Alvo = "Versions/Current/F"},
        {.Nome = "F/Irmao", .Tipo = 0120000, .Alvo = "Versions/Current/../A"}},
       "",
       {"F/", "F/F -> Versions/Current/F", "F/Irmao -> Versions/Current/../A", "F/Versions/", "F/Versions/A/",
        "F/Versions/A/F", "F/Versions/Current -> A"}},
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
    fs::path destino = pasta.caminho() / "um" / "dois" / "novo";
    auto r = desempacotarZip(zip, destino);
    EXPECT_EQ(r ? "" : r.error().texto, c.erro) << c.nome;
    EXPECT_EQ(arvore(destino), c.arvore) << c.nome;
    EXPECT_EQ(arvore(pasta.caminho()).size(), 4 + c.arvore.size()) << c.nome << ": something landed outside";
    EXPECT_FALSE(fs::exists("/tmp/fora")) << c.nome;
  }
}

TEST(Desempacotar, NaoEscreveAtravesDeLink) {
  PastaTemporaria pasta;
  fs::path zip = pasta.caminho() / "a.zip";
  escrever(zip, zipCom({{.Nome = "q/", .Tipo = 0040000, .Modo = 0755},
                        {.Nome = "l", .Tipo = 0120000, .Alvo = "q"},
                        {.Nome = "l/x", .Conteudo = "x"}}));
  auto r = desempacotarZip(zip, pasta.caminho() / "novo");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(pasta.caminho() / "novo" / "q" / "x"));
}

TEST(Desempacotar, ModosEBitsDeExecucao) {
  PastaTemporaria pasta;
  fs::path zip = pasta.caminho() / "a.zip";
  escrever(zip, zipCom({{.Nome = "x", .Conteudo = "x", .Modo = 04755},
                        {.Nome = "y", .Conteudo = "y", .Modo = 0400},
                        {.Nome = "d/", .Tipo = 0040000, .Modo = 0700}}));
  ASSERT_TRUE(desempacotarZip(zip, pasta.caminho() / "novo"));
  struct Modo {
    const char* nome;
    unsigned esperado;
  } modos[] = {{"x", 0755}, {"y", 0600}, {"d", 0755}};
  for (const auto& m : modos) {
    struct stat info {};
    ASSERT_EQ(::lstat((pasta.caminho() / "novo" / m.nome).c_str(), &info), 0) << m.nome;
    EXPECT_EQ(info.st_mode & 07777, m.esperado) << m.nome;
  }
}

TEST(Desempacotar, LimiteEArquivoQueNaoEhZip) {
  PastaTemporaria pasta;
  fs::path grande = pasta.caminho() / "grande.zip";
  escrever(grande, zipCom({{.Nome = "x", .Conteudo = std::string(11, 'x')}}));
  auto r = desempacotarZip(grande, pasta.caminho() / "a", {.Limite = 10});
  EXPECT_EQ(r ? "" : r.error().texto, "o conteúdo passa do tamanho aceito");

  fs::path lixo = pasta.caminho() / "lixo.zip";
  escrever(lixo, "PK isto não é um zip");
  EXPECT_FALSE(desempacotarZip(lixo, pasta.caminho() / "b"));
}

// What reaches the user names neither our own folders nor carries English bare.
TEST(Desempacotar, FalhasSemCaminhoNemInglesSolto) {
  PastaTemporaria pasta;
  fs::path zip = pasta.caminho() / "a.zip";
  escrever(zip, zipCom({{.Nome = "x", .Conteudo = "x"}}));
  fs::path arquivo = pasta.caminho() / "arquivo";
  escrever(arquivo, "não é pasta");
  fs::path lixo = pasta.caminho() / "lixo.zip";
  escrever(lixo, "PK isto não é um zip");
  struct {
    const char* nome;
    fs::path zip, destino;
    std::string comeco;
  } casos[] = {
      {"destino abaixo de um arquivo", zip, arquivo / "novo", "um arquivo comum está no lugar de uma pasta"},
      {"arquivo que não é zip", lixo, pasta.caminho() / "b", "o arquivo está danificado"},
  };
  for (const auto& c : casos) {
    auto r = desempacotarZip(c.zip, c.destino);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_TRUE(r.error().texto.starts_with(c.comeco)) << c.nome << ": " << r.error().texto;
    EXPECT_EQ(r.error().texto.find(pasta.caminho().string()), std::string::npos) << c.nome << ": " << r.error().texto;
  }
}

namespace {

std::uint32_t crc32(const std::string& dados) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : dados) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void poe(std::string& saida, std::uint64_t valor, int bytes) {
  for (int i = 0; i < bytes; ++i) saida += static_cast<char>((valor >> (8 * i)) & 0xFF);
}

// A one-entry stored zip whose headers declare `declarado` bytes while holding `dados`: the
// archive a writer that trusts the declared size turns into a file of that size.
std::string zipQueDeclara(const std::string& nome, const std::string& dados, std::uint32_t declarado,
                          std::uint32_t crc) {
  std::string local, central, fim;
  poe(local, 0x04034b50, 4), poe(local, 20, 2), poe(local, 0, 2), poe(local, 0, 2), poe(local, 0, 4);
  poe(local, crc, 4), poe(local, dados.size(), 4), poe(local, declarado, 4), poe(local, nome.size(), 2);
  poe(local, 0, 2);
  local += nome + dados;
  poe(central, 0x02014b50, 4), poe(central, 0x031e, 2), poe(central, 20, 2), poe(central, 0, 2);
  poe(central, 0, 2), poe(central, 0, 4), poe(central, crc, 4), poe(central, dados.size(), 4);
  poe(central, declarado, 4), poe(central, nome.size(), 2), poe(central, 0, 2), poe(central, 0, 2);
  poe(central, 0, 2), poe(central, 0, 2), poe(central, 0100644u << 16, 4), poe(central, 0, 4);
  central += nome;
  poe(fim, 0x06054b50, 4), poe(fim, 0, 2), poe(fim, 0, 2), poe(fim, 1, 2), poe(fim, 1, 2);
  poe(fim, central.size(), 4), poe(fim, local.size(), 4), poe(fim, 0, 2);
  return local + central + fim;
}

}  // namespace

TEST(Desempacotar, PastaVaziaNaoViraLinkNemSaiPorCorrente) {
  struct CasoDeLink {
    const char* nome;
    std::vector<entradaDoZip> entradas;
  } casos[] = {
      {"link chamado . aponta para o lado", {{.Nome = ".", .Tipo = 0120000, .Alvo = "../vizinha"}}},
      {"link chamado ./ aponta para o lado", {{.Nome = "./", .Tipo = 0120000, .Alvo = "../vizinha"}}},
      {"corrente x -> . e y -> x/..",
       {{.Nome = "x", .Tipo = 0120000, .Alvo = "."}, {.Nome = "y", .Tipo = 0120000, .Alvo = "x/.."}}},
      {"corrente escrita ao contrário: y -> x/.. e depois x -> .",
       {{.Nome = "y", .Tipo = 0120000, .Alvo = "x/.."}, {.Nome = "x", .Tipo = 0120000, .Alvo = "."}}},
      {"corrente por pasta: d/l -> .. e z -> d/l/..",
       {{.Nome = "d/", .Tipo = 0040000, .Modo = 0755},
        {.Nome = "d/l", .Tipo = 0120000, .Alvo = ".."},
        {.Nome = "z", .Tipo = 0120000, .Alvo = "d/l/.."}}},
  };
  for (const auto& c : casos) {
    PastaTemporaria pasta;
    fs::create_directories(pasta.caminho() / "vizinha");
    escrever(pasta.caminho() / "vizinha" / "segredo", "s");
    fs::path zip = pasta.caminho() / "a.zip";
    escrever(zip, zipCom(c.entradas));
    fs::path destino = pasta.caminho() / "novo";
    auto r = desempacotarZip(zip, destino);
    EXPECT_FALSE(r) << c.nome;
    EXPECT_FALSE(fs::is_symlink(destino)) << c.nome << ": the folder itself became a link";
    std::error_code erro;
    for (const auto& e : fs::recursive_directory_iterator(destino, erro)) {
      EXPECT_FALSE(fs::exists(e.path() / "vizinha" / "segredo")) << c.nome << ": " << e.path() << " leads out";
      EXPECT_FALSE(fs::exists(e.path() / "segredo")) << c.nome << ": " << e.path() << " leads out";
    }
  }
}

TEST(Desempacotar, TamanhoDeclaradoNaoFazArquivoGrande) {
  const std::string dados(30, 'a');
  struct CasoDeTamanho {
    const char* nome;
    std::string zip;
    std::uintmax_t limite;
  } casos[] = {
      {"declara 4 GiB, traz 30 bytes", zipQueDeclara("x", dados, 0xFFFFFFF0u, crc32(dados)), RegrasDoZip{}.Limite},
      {"declara mais que o limite", zipQueDeclara("x", dados, 5000, crc32(dados)), 1000},
      {"soma de conferência errada", zipQueDeclara("x", dados, 30, crc32(dados) ^ 1), RegrasDoZip{}.Limite},
  };
  for (const auto& c : casos) {
    PastaTemporaria pasta;
    fs::path zip = pasta.caminho() / "a.zip";
    escrever(zip, c.zip);
    fs::path destino = pasta.caminho() / "novo";
    auto r = desempacotarZip(zip, destino, {.Limite = c.limite});
    EXPECT_FALSE(r) << c.nome;
    std::error_code erro;
    EXPECT_FALSE(fs::exists(destino / "x", erro)) << c.nome << ": a failed entry left a file of "
                                                  << fs::file_size(destino / "x", erro) << " bytes";
  }
}

TEST(Desempacotar, ArquivoDanificadoDaUmErroComTexto) {
  // Found by fuzzing: libarchive gives no error text for this one.
  const std::string trintaBytes("PK\x03\x04\x72\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\0\0", 30);
  // Bytes that do not compress, so a cut lands inside the entry's data.
  std::string ruido(100000, '\0');
  unsigned estado = 12345;
  for (auto& c : ruido) c = static_cast<char>((estado = estado * 1103515245u + 12345u) >> 24);
  const std::string bom = zipCom({{.Nome = "a", .Conteudo = ruido}});
  struct CasoDanificado {
    const char* nome;
    std::string zip;
  } casos[] = {
      {"30 bytes sem texto de erro", trintaBytes},
      {"só a assinatura", "PK\x03\x04"},
      {"cortado ao meio", bom.substr(0, bom.size() / 2)},
      {"vazio", ""},
  };
  for (const auto& c : casos) {
    PastaTemporaria pasta;
    fs::path zip = pasta.caminho() / "a.zip";
    escrever(zip, c.zip);
    auto r = desempacotarZip(zip, pasta.caminho() / "novo");
    ASSERT_FALSE(r) << c.nome;
    EXPECT_FALSE(r.error().texto.empty()) << c.nome;
    EXPECT_FALSE(fs::exists(pasta.caminho() / "novo" / "a")) << c.nome << ": a broken entry left a file";
  }
}
