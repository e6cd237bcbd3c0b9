/*
 * Builds IPK packages for the tests: controle runs the system's tar and gzip or xz in a temporary
 * folder, ar writes the archive headers by hand, and pacote joins the members. Handwritten headers
 * let a test give a size field that does not match the data.
 */
#include "tests/lg/pacote_falso.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "apoio.h"
#include "base/processo.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace qrv::teste {

std::string ar(const std::vector<Membro>& membros) {
  std::string saida = "!<arch>\n";
  for (const auto& m : membros) {
    auto campo = [](std::string texto, size_t largura) {
      texto.resize(largura, ' ');
      return texto;
    };
    // The fields take 16 + 12 + 6 + 6 + 8 + 10 bytes and the closing mark 2, which makes the
    // 60-byte header of the ar format.
    saida += campo(m.Nome, 16) + campo("0", 12) + campo("0", 6) + campo("0", 6) + campo("100644", 8) +
             campo(m.Tamanho.empty() ? std::to_string(m.Dados.size()) : m.Tamanho, 10) + "`\n" + m.Dados;
    // Members start on even offsets; the filler byte follows the real data size and is not counted
    // in the size field.
    if (m.Dados.size() % 2) saida += "\n";
  }
  return saida;
}

std::string controle(const std::vector<std::pair<std::string, std::string>>& entradas, const std::string& compressao) {
  qrv::teste::PastaTemporaria pasta;
  fs::path tar = pasta.caminho() / "control.tar";
  for (size_t i = 0; i < entradas.size(); ++i) {
    // Each file is archived before the next is written, so two entries of the same name overwrite
    // each other on disk and still both reach the tar with their own content.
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

std::string pacote(const std::string& controleGz, const std::string& tamanho) {
  return ar({{"debian-binary", "2.0\n"},
             {"control.tar.gz", controleGz, tamanho},
             {"data.tar.gz", std::string(300, 'd')}});
}

std::string pacoteComVersao(const std::string& versao) {
  return pacote(controle({{"./control", "Package: com.quorvanos.tv\nVersion: " + versao + "\n"}}));
}

}  // namespace qrv::teste
