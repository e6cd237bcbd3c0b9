/*
 * Builds the setting for the self-update tests: files with given modes, shell scripts posing as
 * the program, and the installed Linux folder both on disk and as a zip. The fixture points
 * environment variables at a temporary home and a fake portal, so its SetUp must run before the
 * code under test looks up either.
 */
#include "tests/update/ambiente.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/plataforma.h"
#include "update/trocar.h"

namespace qrv::teste {

namespace fs = std::filesystem;

void escrever(const fs::path& caminho, const std::string& conteudo, unsigned modo) {
  fs::create_directories(caminho.parent_path());
  // The unnamed stream closes the file at the end of this statement, so the content is written out
  // before the mode is set. permissions then sets the mode outright, whatever the umask.
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << conteudo;
  fs::permissions(caminho, static_cast<fs::perms>(modo));
}

// A missing file reads as an empty string, so registro() answers no lines when nothing has been
// logged.
std::string ler(const fs::path& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  std::stringstream texto;
  texto << arquivo.rdbuf();
  return texto.str();
}

std::string programaQueMarca(const fs::path& marca, const std::string& versao) {
  // The mark is written before the start line is printed, so whoever has seen that line can look
  // for the mark. The quotes round $1 keep the test valid when there is no argument.
  return "#!/bin/sh\n"
         "if [ \"$1\" = --versao ]; then echo '" + versao + "'; exit 0; fi\n"
         "echo '" + versao + " começou' > '" + marca.string() + "'\n"
         "echo '" + std::string(update::kLinhaDeInicio) + " http://127.0.0.1:1/" + versao + "/'\n";
}

std::string programaQueSai(const std::string& versao) {
  return "#!/bin/sh\nif [ \"$1\" = --versao ]; then echo '" + versao + "'; exit 0; fi\nexit 0\n";
}

fs::path instalarEm(const fs::path& raiz, const std::string& programa, const std::string& versao) {
  fs::path pasta = raiz / update::kNomeDaPastaLinux;
  escrever(pasta / update::kMarcaDaInstalacao, "Quorvanos na TV\n");
  escrever(pasta / "bin" / "quorvanos-tv", programa, 0755);
  escrever(pasta / "versao.txt", versao + "\n");
  return pasta;
}

std::string zipDoLinux(const std::string& programa, const std::string& versao) {
  std::string raiz(update::kNomeDaPastaLinux);
  // 0040000 is the directory type in Unix mode bits. The entries mirror what instalarEm writes, so
  // a change of layout belongs in both.
  return zipCom({{.Nome = raiz + "/", .Tipo = 0040000, .Modo = 0755},
                 {.Nome = raiz + "/" + std::string(update::kMarcaDaInstalacao), .Conteudo = "Quorvanos na TV\n"},
                 {.Nome = raiz + "/bin/", .Tipo = 0040000, .Modo = 0755},
                 {.Nome = raiz + "/bin/quorvanos-tv", .Conteudo = programa, .Modo = 0755},
                 {.Nome = raiz + "/versao.txt", .Conteudo = versao + "\n"}});
}

void ComDados::SetUp() {
  ::setenv("HOME", casa.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (casa.caminho() / "xdg").c_str(), 1);
  ::setenv("QRV_PORTAL", portal.endereco().c_str(), 1);
  ::setenv("QRV_REGISTRO", (casa.caminho() / "registro").c_str(), 1);
  const char* caminho = std::getenv("PATH");
  // Copied into a string because a later setenv may invalidate the pointer from getenv.
  caminhoOriginal_ = caminho ? caminho : "/usr/bin:/bin";
}

void ComDados::TearDown() {
  ::setenv("PATH", caminhoOriginal_.c_str(), 1);
  ::unsetenv("QRV_PORTAL");
  for (const char* nome : {"QRV_DITTO_CONTEUDO", "QRV_DITTO_FALHA", "QRV_REGISTRO", "QRV_MODO_DA_SAIDA"}) ::unsetenv(nome);
}

fs::path ComDados::dados() const { return plataforma::pastaDeDados(); }

// Builds on the saved path, not the current one, so a second call does not add the folder twice.
void ComDados::usarSubstitutos() {
  ::setenv("PATH", (std::string(QRV_SUBSTITUTOS) + ":" + caminhoOriginal_).c_str(), 1);
}

std::vector<std::string> ComDados::registro() const {
  std::vector<std::string> linhas;
  std::istringstream texto(ler(casa.caminho() / "registro"));
  std::string base = casa.caminho().string();
  for (std::string linha; std::getline(texto, linha);) {
    // Searches from the front again after each replacement, so a line naming the home folder twice
    // has both turned into "CASA".
    for (size_t onde; (onde = linha.find(base)) != std::string::npos;) linha.replace(onde, base.size(), "CASA");
    linhas.push_back(linha);
  }
  return linhas;
}

}  // namespace qrv::teste
