#include "lg/ipk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apoio.h"
#include "base/processo.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Membro {
  std::string Nome, Dados;
  std::string Tamanho;  // the size field as written; empty: the real size
};

// An ar archive as webOS packages are laid out.
std::string ar(const std::vector<Membro>& membros) {
  std::string saida = "!<arch>\n";
  for (const auto& m : membros) {
    auto campo = [](std::string texto, size_t largura) {
      texto.resize(largura, ' ');
      return texto;
    };
    saida += campo(m.Nome, 16) + campo("0", 12) + campo("0", 6) + campo("0", 6) + campo("100644", 8) +
             campo(m.Tamanho.empty() ? std::to_string(m.Dados.size()) : m.Tamanho, 10) + "`\n" + m.Dados;
    if (m.Dados.size() % 2) saida += "\n";
  }
  return saida;
}

// A control archive made by tar from the given entries (name, content), in order; the same
// name may come twice. `compressao` is tar's switch ("z" gzip, "J" xz).
std::string controle(const std::vector<std::pair<std::string, std::string>>& entradas, const std::string& compressao = "z") {
  qrv::teste::PastaTemporaria pasta;
  fs::path tar = pasta.caminho() / "control.tar";
  for (size_t i = 0; i < entradas.size(); ++i) {
    std::ofstream(pasta.caminho() / fs::path(entradas[i].first).filename(), std::ios::binary) << entradas[i].second;
    auto r = qrv::processo::rodar({"tar", "-C", pasta.caminho().string(), i == 0 ? "-cf" : "-rf", tar.string(),
                                   entradas[i].first},
                                  30s);
    if (!r || r->Status != 0) throw std::runtime_error("tar: " + (r ? r->Texto : r.error().texto));
  }
  auto r = qrv::processo::rodar({compressao == "z" ? "gzip" : "xz", "-kf", tar.string()}, 30s);
  if (!r || r->Status != 0) throw std::runtime_error("compressao");
  std::ifstream f(tar.string() + (compressao == "z" ? ".gz" : ".xz"), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string pacote(const std::string& controleGz, const std::string& tamanho = "") {
  return ar({{"debian-binary", "2.0\n"},
             {"control.tar.gz", controleGz, tamanho},
             {"data.tar.gz", std::string(300, 'd')}});
}

TEST(VersaoDoIpk, LeOControleComoOsPacotesSaoFeitos) {
  std::string campos = "Package: com.quorvanos.tv\nVersion: 1.4.2\nArchitecture: all\n";
  std::string bom = controle({{"./control", campos}});
  std::string longo = std::string(8200, '#') + "\nVersion: 9.9\n";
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
