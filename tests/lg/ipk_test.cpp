/*
 * Runs versaoDoIpk over packages built in memory and compares the version it reads with the one
 * each row expects. The rows go from well-formed control files, through odd size fields, to
 * archives cut short or without a control member. An answer of "" means no version was found, so a
 * damaged package has to end in an empty string and not in an exception.
 */
#include "lg/ipk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apoio.h"
#include "base/processo.h"
#include "tests/lg/pacote_falso.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace qrv::teste;

namespace {

TEST(VersaoDoIpk, LeOControleComoOsPacotesSaoFeitos) {
  std::string campos = "Package: com.quorvanos.tv\nVersion: 1.4.2\nArchitecture: all\n";
  std::string bom = controle({{"./control", campos}});
  // The filler takes 8200 bytes plus its newline, so Version starts at offset 8201, past 8 KiB
  // (8192). Alone that gives "", but a later ./control entry in the same tar still gives "7".
  std::string longo = std::string(8200, '#') + "\nVersion: 9.9\n";
  // An ar member header is 60 bytes: the row cut 30 bytes after the start of the name keeps half a
  // header, and the one cut at 60 plus half of bom keeps the header with half its data.
  struct Caso {
    const char* nome;
    std::string pacote;
    const char* versao;
  } casos[] = {
      {"com ./ na frente", pacote(bom), "1.4.2"},
      {"sem ./", pacote(controle({{"control", campos}})), "1.4.2"},
      {"CR no fim da linha", pacote(controle({{"./control", "Version: 2.0\r\nPackage: x\r\n"}})), "2.0"},
      {"Version: vazio", pacote(controle({{"./control", "Package: x\nVersion:\n"}})), ""},
      {"linha comeca com espaco", pacote(controle({{"./control", " Version: 1.0\n"}})), ""},
      {"campo em minusculas", pacote(controle({{"./control", "version: 1.0\n"}})), ""},
      {"primeira linha que serve decide", pacote(controle({{"./control", "Version: 3\nVersion: 4\n"}})), "3"},
      {"sem quebra de linha no fim", pacote(controle({{"./control", "Version: 5.1"}})), "5.1"},
      {"outra entrada antes", pacote(controle({{"./md5sums", "x"}, {"./control", campos}})), "1.4.2"},
      {"controle comprimido com xz", pacote(controle({{"./control", campos}}, "J")), ""},
      {"tamanho so de espacos", pacote(bom, "          "), ""},
      {"tamanho zero", pacote(bom, "0"), ""},
      {"tamanho negativo", pacote(bom, "-5"), ""},
      {"tamanho com lixo depois do numero", pacote(bom, std::to_string(bom.size()) + "x"), "1.4.2"},
      {"tamanho maior que o resto", pacote(bom, "999999"), ""},
      {"Version depois de 8 KiB", pacote(controle({{"./control", longo}})), ""},
      {"Version depois de 8 KiB e outro control depois",
       pacote(controle({{"./control", longo}, {"./control", "Version: 7\n"}})), "7"},
      {"sem membro de controle", ar({{"debian-binary", "2.0\n"}, {"data.tar.gz", "x"}}), ""},
      {"cabecalho cortado", pacote(bom).substr(0, pacote(bom).find("control.tar.gz") + 30), ""},
      {"dados cortados", pacote(bom).substr(0, pacote(bom).find("control.tar.gz") + 60 + bom.size() / 2), ""},
      {"gzip invalido", ar({{"control.tar.gz", std::string(100, 'z')}}), ""},
      {"vazio", "", ""},
  };
  for (const auto& caso : casos) EXPECT_EQ(qrv::lg::versaoDoIpk(caso.pacote), caso.versao) << caso.nome;
}

}  // namespace
