/*
 * Builds the surroundings the Android tests run in and reads back what happened there. SetUp
 * points the home, the data folder, the package repository and the scenario at a temporary folder
 * and a local portal, then links the fake adb where the program looks for its own. A test writes a
 * scenario, runs the code under test and compares the fake's log, the reported lines and the files
 * left behind. Paths, addresses and per-run names are normalised first, so that two runs compare
 * equal.
 */
#include "tests/android/ambiente.h"

#include <archive.h>
#include <archive_entry.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "android/comandos.h"
#include "android/provisionar.h"
#include "android/rodar.h"

namespace qrv::teste {

namespace fs = std::filesystem;

android::Tempos temposDeTeste() {
  using namespace std::chrono_literals;
  // A window of 1 s over a pause of 100 ms leaves room for about ten mDNS listings. Tests that
  // hang a connect on purpose lower Conexao further, to 700 or 500 ms.
  return {.Conexao = 5s, .JanelaDoMdns = 1s, .PausaDoMdns = 100ms, .Sonda = 400ms, .Permissao = 10s,
          .PausaDoEstado = 10ms, .Servidor = 5s, .NaTV = 5s, .Instalacao = 10s, .Versao = 5s};
}

std::string platformToolsFalso() {
  std::ifstream arquivo(QRV_FAKE_ADB_BIN, std::ios::binary);
  std::stringstream binario;
  binario << arquivo.rdbuf();
  return zipCom({{.Nome = "platform-tools/", .Tipo = 0040000, .Modo = 0755},
                 {.Nome = "platform-tools/adb", .Conteudo = binario.str(), .Modo = 0755},
                 {.Nome = "platform-tools/lib64/libc++.so", .Conteudo = "ELF", .Modo = 0644}});
}

void ComAdbFalso::SetUp() {
  ::setenv("HOME", casa.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (casa.caminho() / "xdg").c_str(), 1);
  ::setenv("QRV_REPOSITORIO_ANDROID", portal.endereco().c_str(), 1);
  caminhoCenario = casa.caminho() / "cenario";
  ::setenv("QRV_FAKE_ADB", caminhoCenario.c_str(), 1);
  cenario("");
  // Asked for only after HOME and XDG_DATA_HOME are set above, so that the link below does not
  // land in the user's real data folder.
  caminhoAdb = android::caminhoDoAdb();
  fs::create_directories(caminhoAdb.parent_path());
  fs::create_symlink(QRV_FAKE_ADB_BIN, caminhoAdb);
}

void ComAdbFalso::TearDown() {
  ::unsetenv("QRV_FAKE_ADB");
  ::unsetenv("QRV_REPOSITORIO_ANDROID");
}

void ComAdbFalso::cenario(const std::string& texto) {
  // The temporary stream closes at the end of the statement, so the text is written before any adb
  // starts. The ".registro" log is left alone: a test that runs several scenarios removes it
  // itself.
  std::ofstream(caminhoCenario, std::ios::trunc) << texto;
  fs::remove_all(caminhoCenario.string() + ".estado");
}

std::vector<std::string> ComAdbFalso::registroCompleto() const {
  std::ifstream arquivo(caminhoCenario.string() + ".registro");
  std::vector<std::string> lista;
  for (std::string linha; std::getline(arquivo, linha);) lista.push_back(linha);
  return lista;
}

std::vector<std::string> ComAdbFalso::registro() const {
  const std::string nossa = "-P " + std::to_string(android::kPortaDoServidor) + " ";
  std::vector<std::string> lista;
  for (auto linha : registroCompleto()) {
    // Every run but `adb version` (which needs no server) must talk to our own server.
    if (linha.starts_with(nossa)) {
      linha.erase(0, nossa.size());
    } else {
      // ADD_FAILURE does not return, so the line is still listed, unstripped, and shows up in the
      // test's comparison too.
      ADD_FAILURE() << "adb run without our server port: " << linha;
    }
    lista.push_back(linha);
  }
  return lista;
}

void ComAdbFalso::conectar(const std::string& serial) {
  (void)android::rodarAdb(adb(), android::cmdConectar(serial));
}

std::string ComAdbFalso::servirApk(const std::string& nome, const std::string& corpo) {
  std::string caminho = "/apk/" + nome;
  portal.definir(caminho, {.Tipo = "application/vnd.android.package-archive", .Corpo = corpo});
  return portal.endereco() + caminho;
}

portal::appDaTV ComAdbFalso::app(const std::string& chave, const std::string& nome, const std::string& pacote,
                                 long long numero, const std::string& versao, const std::string& apk,
                                 const std::string& dica) {
  portal::appDaTV a;
  a.Chave = chave;
  a.Nome = nome;
  a.Pacote = pacote;
  a.Numero = numero;
  a.Versao = versao;
  a.Baixar = apk;
  a.Dica = dica;
  return a;
}

android::Relatar ComAdbFalso::relatar() {
  return [this](const std::string& linha) {
    std::lock_guard trava(mu_);
    linhas_.push_back(linha);
  };
}

std::vector<std::string> ComAdbFalso::linhas() const {
  std::lock_guard trava(mu_);
  return linhas_;
}

std::string ComAdbFalso::limpar(std::string linha) const {
  for (const auto& [de, para] : {std::pair{dados().string(), "DADOS"}, std::pair{portal.endereco(), "PORTAL"}}) {
    // Searching again from the start ends because neither replacement contains the text it
    // replaces.
    for (size_t p; (p = linha.find(de)) != std::string::npos;) linha.replace(p, de.size(), para);
  }
  // For example "DADOS/baixando/412-aB3dE9/tv-7.apk" becomes "DADOS/tv-7.apk" here and
  // "DADOS/tv.apk" on the next line.
  RE2::GlobalReplace(&linha, R"(baixando/\d+-[A-Za-z0-9]{6}/)", "");
  RE2::GlobalReplace(&linha, R"(-\d+\.apk)", ".apk");
  return linha;
}

std::vector<std::string> ComAdbFalso::linhasLimpas() const {
  auto lista = linhas();
  for (auto& linha : lista) linha = limpar(linha);
  return lista;
}

fs::path ComAdbFalso::dados() const { return caminhoAdb.parent_path().parent_path(); }

std::vector<std::string> ComAdbFalso::arquivosNosDados() const {
  std::vector<std::string> lista;
  std::error_code erro;
  // With an error code, a data folder that does not exist gives the end iterator, and so an empty
  // list, instead of throwing.
  for (auto i = fs::recursive_directory_iterator(dados(), erro); i != fs::recursive_directory_iterator(); ++i) {
    // is_directory() follows links, so without the second test a link to a folder would be left
    // out.
    if (i->is_directory() && !i->is_symlink()) continue;
    // The locks stay by design; only what they guard is a leftover.
    if (i->path().filename().string().ends_with(".trava")) continue;
    std::string relativo = i->path().lexically_relative(dados()).string();
    // This process's download folder has a name of its own in every run.
    RE2::GlobalReplace(&relativo, R"(^baixando/\d+-[A-Za-z0-9]{6}/)", "baixando/PROCESSO/");
    lista.push_back(relativo);
  }
  std::sort(lista.begin(), lista.end());
  return lista;
}

}  // namespace qrv::teste
