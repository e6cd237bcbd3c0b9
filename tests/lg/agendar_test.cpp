// The renewal schedule: the copy of the program (the executable alone on Linux, the whole bundle
// on macOS, made with stand-in ditto and checked with a stand-in otool), the systemd units and the
// launch agent over home folders with every awkward character, and schedulings at once.
#include "lg/agendar.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>
#include <fstream>
#include <re2/re2.h>
#include <sstream>

#include "apoio.h"
#include "base/fios.h"
#include "base/plataforma.h"
#include "base/processo.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lg = qrv::lg;
using qrv::teste::lerArquivo;

namespace {

void escrever(const fs::path& arquivo, const std::string& texto, fs::perms modo = fs::perms::none) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << texto;
  if (modo != fs::perms::none) fs::permissions(arquivo, modo);
}

unsigned modo(const fs::path& arquivo) {
  struct stat st {};
  ::stat(arquivo.c_str(), &st);
  return st.st_mode & 0777;
}

constexpr fs::perms kExecutavel = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

// A home folder of the test's own, stand-in tools first on the search path.
class Agendamento : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", casa_.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (casa_.caminho() / "dados").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (casa_.caminho() / "config").c_str(), 1);
    ::setenv("PATH", ((casa_.caminho() / "bin").string() + ":" + caminhoOriginal_).c_str(), 1);
    ferramenta("systemctl", "exit 0\n");
    ferramenta("launchctl", "exit 0\n");
    // ditto [OPTIONS] SRC DST: DST made if missing, SRC's content copied into it, everything kept.
    ferramenta("ditto", "while [ \"${1#-}\" != \"$1\" ]; do shift; done\nmkdir -p \"$2\" && cp -a \"$1/.\" \"$2/\"\n");
    // otool -L FILE: a stand-in Mach-O file is the text of its load commands.
    ferramenta("otool", "printf '%s:\\n' \"$2\"\ncat \"$2\"\n");
  }
  void TearDown() override { ::setenv("PATH", caminhoOriginal_.c_str(), 1); }

  // A stand-in tool that records its arguments, then runs `corpo`.
  void ferramenta(const std::string& nome, const std::string& corpo) {
    escrever(casa_.caminho() / "bin" / nome,
             "#!/bin/sh\necho \"" + nome + " $*\" >> \"" + (casa_.caminho() / "ferramentas").string() + "\"\n" + corpo,
             fs::perms::owner_all);
  }
  std::string ferramentas() { return lerArquivo(casa_.caminho() / "ferramentas"); }
  fs::path dados() const { return casa_.caminho() / "dados" / "QuorvanosTV"; }
  // What the data folder holds besides the copy and the lock: leftovers of a copy.
  std::vector<std::string> restos() {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(dados())) {
      std::string nome = e.path().filename().string();
      if (nome.find(".tmp") != std::string::npos || nome.find(".velha") != std::string::npos) nomes.push_back(nome);
    }
    return nomes;
  }

  std::string caminhoOriginal_ = std::getenv("PATH");
  qrv::teste::PastaTemporaria casa_;
};

TEST_F(Agendamento, CopiaDoExecutavelRodaInteira) {
  auto programa = qrv::plataforma::executavel();
  ASSERT_TRUE(programa) << programa.error().texto;
  for (int vez = 0; vez < 2; ++vez) {
    auto copia = lg::instalarCopia(*programa, false);
    ASSERT_TRUE(copia) << copia.error().texto;
    EXPECT_EQ(*copia, dados() / "quorvanos-na-tv");
    EXPECT_EQ(modo(*copia), 0755u);
    EXPECT_TRUE(lerArquivo(*copia) == lerArquivo(*programa)) << "the copy differs from the program";
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  // The copy runs: it is this test program, which lists its tests.
  auto r = qrv::processo::rodar({(dados() / "quorvanos-na-tv").string(), "--gtest_list_tests",
                                 "--gtest_filter=Agendamento.CopiaDoExecutavelRodaInteira"},
                                60s);
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Status, 0) << r->Texto;
  EXPECT_NE(r->Texto.find("CopiaDoExecutavelRodaInteira"), std::string::npos) << r->Texto;
  // Run from the copy itself, nothing is copied.
  auto propria = lg::instalarCopia(dados() / "quorvanos-na-tv", false);
  ASSERT_TRUE(propria);
  EXPECT_EQ(*propria, dados() / "quorvanos-na-tv");
}

// Each library reference of a Mach-O file that dyld would follow from where the file lies
// (otool -L's lines), with the ones it could not find.
std::vector<std::string> referenciasPerdidas(const fs::path& programa) {
  auto r = qrv::processo::rodar({"otool", "-L", programa.string()}, 30s);
  if (!r || r->Status != 0) return {"otool: " + (r ? r->Texto : r.error().texto)};
  std::vector<std::string> perdidas;
  static const RE2 linha(R"(^\s+(\S.*) \(compatibility version)");
  std::istringstream texto(r->Texto);
  int referencias = 0;
  for (std::string l; std::getline(texto, l);) {
    std::string caminho;
    if (!RE2::PartialMatch(l, linha, &caminho)) continue;
    ++referencias;
    if (caminho.starts_with("/usr/lib/") || caminho.starts_with("/System/")) continue;
    fs::path real;
    for (const char* prefixo : {"@executable_path/", "@loader_path/"})
      if (caminho.starts_with(prefixo)) real = programa.parent_path() / caminho.substr(std::string(prefixo).size());
    if (real.empty()) real = caminho;  // @rpath and absolute paths elsewhere: found only as written
    if (!fs::exists(real)) perdidas.push_back(caminho);
  }
  if (referencias == 0) perdidas.push_back("no reference read");
  return perdidas;
}

// On macOS the copy must start where it lies: its references are relative to the bundle.
TEST_F(Agendamento, CopiaDoPacoteNoMacAchaAsBibliotecas) {
  auto referencia = [](const std::string& caminho) {
    return "\t" + caminho + " (compatibility version 1.0.0, current version 1.0.0)\n";
  };
  fs::path app = casa_.caminho() / "Aplicativos" / "Quorvanos na TV.app";
  fs::path programa = app / "Contents/MacOS/quorvanos-tv";
  escrever(programa,
           referencia("@executable_path/../Frameworks/libcurl.4.dylib") +
               referencia("@executable_path/../Frameworks/libcrypto.3.dylib") + referencia("/usr/lib/libSystem.B.dylib"),
           kExecutavel);
  escrever(app / "Contents/Frameworks/libcurl.4.dylib", referencia("@executable_path/../Frameworks/libcrypto.3.dylib"));
  escrever(app / "Contents/Frameworks/libcrypto.3.dylib", referencia("/usr/lib/libSystem.B.dylib"));
  escrever(app / "Contents/Frameworks/ossl-modules/legacy.dylib", referencia("@executable_path/../Frameworks/libcrypto.3.dylib"));
  escrever(app / "Contents/Info.plist", "<plist/>");
  // The source bundle itself resolves: the check sees references, and would see a missing one.
  ASSERT_EQ(referenciasPerdidas(programa), std::vector<std::string>{});

  auto copia = lg::instalarCopia(programa, true);
  ASSERT_TRUE(copia) << copia.error().texto;
  EXPECT_EQ(*copia, dados() / "quorvanos-na-tv/Contents/MacOS/quorvanos-tv");
  EXPECT_EQ(referenciasPerdidas(*copia), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dados() / "quorvanos-na-tv/Contents/Frameworks/ossl-modules/legacy.dylib"));
  EXPECT_EQ(::access(copia->c_str(), X_OK), 0);
  EXPECT_NE(ferramentas().find("ditto --noqtn " + app.string() + " " + (dados() / "quorvanos-na-tv.tmp-").string()),
            std::string::npos)
      << ferramentas();
  EXPECT_NE(lg::textoDoAgente(*copia).find("<string>" + copia->string() + "</string><string>--renovar-lg</string>"),
            std::string::npos);

  // A later copy replaces the whole bundle: what the new one lacks is gone.
  fs::remove(app / "Contents/Info.plist");
  escrever(app / "Contents/Resources/novo.txt", "novo");
  ASSERT_TRUE(lg::instalarCopia(programa, true));
  EXPECT_TRUE(fs::exists(dados() / "quorvanos-na-tv/Contents/Resources/novo.txt"));
  EXPECT_FALSE(fs::exists(dados() / "quorvanos-na-tv/Contents/Info.plist"));
  EXPECT_EQ(restos(), std::vector<std::string>{});

  // Run from the copy, the copy is not made again.
  fs::remove(casa_.caminho() / "ferramentas");
  auto propria = lg::instalarCopia(*copia, true);
  ASSERT_TRUE(propria);
  EXPECT_EQ(*propria, *copia);
  EXPECT_EQ(ferramentas(), "");

  // A program outside a bundle (a build tree) is copied alone, as on Linux.
  fs::path solto = casa_.caminho() / "build/quorvanos-tv";
  escrever(solto, referencia("/opt/homebrew/opt/curl/lib/libcurl.4.dylib"), kExecutavel);
  auto sozinho = lg::instalarCopia(solto, true);
  ASSERT_TRUE(sozinho) << sozinho.error().texto;
  EXPECT_EQ(*sozinho, dados() / "quorvanos-na-tv");
  EXPECT_EQ(lerArquivo(*sozinho), lerArquivo(solto));

  // ditto failing leaves the old copy alone.
  ASSERT_TRUE(lg::instalarCopia(programa, true));
  ferramenta("ditto", "echo 'ditto: /x: No space left on device' >&2\nexit 1\n");
  auto falhou = lg::instalarCopia(programa, true);
  ASSERT_FALSE(falhou);
  EXPECT_EQ(falhou.error().texto, "o ditto respondeu \"ditto: /x: No space left on device\" (status 1)");
  EXPECT_EQ(referenciasPerdidas(dados() / "quorvanos-na-tv/Contents/MacOS/quorvanos-tv"), std::vector<std::string>{});
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

// The tools each system's scheduling runs, and what it says when they fail.
TEST_F(Agendamento, FerramentasDosDoisSistemas) {
  fs::path programa = "/dados/quorvanos-na-tv";
  fs::path agente = casa_.caminho() / "Library/LaunchAgents/br.com.bravelume.tv.renovar.plist";
  fs::path unidades = casa_.caminho() / "config/systemd/user";
  const std::string dominio = "gui/" + std::to_string(::getuid());
  const std::string mac = "launchctl bootout " + dominio + "/br.com.bravelume.tv.renovar\nlaunchctl bootstrap " + dominio +
                          " " + agente.string() + "\n";
  const std::string linux = "systemctl --user daemon-reload\nsystemctl --user enable --now br.com.bravelume.tv.renovar.timer\n";
  struct Caso {
    const char* nome;
    bool mac;
    std::string corpo;  // of the stand-in tool; empty: no tool at all
    std::string erro;   // empty: success; "?": any error
    std::string chamadas;
  } casos[] = {
      {"mac", true, "exit 0\n", "", mac},
      // No old agent to take out: that failure is no failure.
      {"mac sem agente antigo", true,
       "[ \"$1\" = bootout ] && { echo 'Boot-out failed: 3: No such process' >&2; exit 3; }\nexit 0\n", "", mac},
      {"mac com bootstrap recusado", true,
       "[ \"$1\" = bootstrap ] && { echo 'Bootstrap failed: 5: Input/output error' >&2; exit 5; }\nexit 0\n",
       "o launchctl respondeu \"Bootstrap failed: 5: Input/output error\" (status 5)", mac},
      {"mac com launchctl calado", true, "exit 5\n", "o launchctl terminou com status 5, sem dizer por quê", mac},
      {"linux", false, "exit 0\n", "", linux},
      {"linux sem barramento", false,
       "[ \"$2\" = enable ] && { echo 'Failed to connect to bus: No medium found' >&2; exit 1; }\nexit 0\n",
       "o systemctl respondeu \"Failed to connect to bus: No medium found\" (status 1)", linux},
      {"linux sem systemctl", false, "", "?", ""},
  };
  for (const auto& caso : casos) {
    fs::remove(casa_.caminho() / "ferramentas");
    fs::remove(casa_.caminho() / "bin/systemctl");
    fs::remove(casa_.caminho() / "bin/launchctl");
    if (!caso.corpo.empty()) ferramenta(caso.mac ? "launchctl" : "systemctl", caso.corpo);
    ::setenv("PATH", (casa_.caminho() / "bin").string().c_str(), 1);  // no machine systemctl may answer
    auto r = caso.mac ? lg::agendarNoMac(programa, casa_.caminho()) : lg::agendarNoLinux(programa, unidades);
    ::setenv("PATH", ((casa_.caminho() / "bin").string() + ":" + caminhoOriginal_).c_str(), 1);
    if (caso.erro.empty()) {
      EXPECT_TRUE(r) << caso.nome << ": " << r.error().texto;
    } else {
      ASSERT_FALSE(r) << caso.nome;
      if (caso.erro != "?") {
        EXPECT_EQ(r.error().texto, caso.erro) << caso.nome;
      }
    }
    EXPECT_EQ(ferramentas(), caso.chamadas) << caso.nome;
  }
  EXPECT_EQ(lerArquivo(agente), lg::textoDoAgente(programa));
  EXPECT_EQ(modo(agente), 0644u);
  EXPECT_EQ(lerArquivo(unidades / "br.com.bravelume.tv.renovar.service"), lg::textoDoServico(programa, std::nullopt));
  EXPECT_EQ(lerArquivo(unidades / "br.com.bravelume.tv.renovar.timer"), lg::textoDoTimer());
  // A plain path: the property list's exact text. Calendar times (a turn missed in sleep runs at
  // wake-up), a run at load, and the app named for the system's list of login items.
  EXPECT_EQ(lg::textoDoAgente(programa),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "  <key>Label</key><string>br.com.bravelume.tv.renovar</string>\n"
            "  <key>ProgramArguments</key><array><string>/dados/quorvanos-na-tv</string><string>--renovar-lg</string></array>\n"
            "  <key>StartCalendarInterval</key><array>"
            "<dict><key>Hour</key><integer>0</integer><key>Minute</key><integer>0</integer></dict>"
            "<dict><key>Hour</key><integer>6</integer><key>Minute</key><integer>0</integer></dict>"
            "<dict><key>Hour</key><integer>12</integer><key>Minute</key><integer>0</integer></dict>"
            "<dict><key>Hour</key><integer>18</integer><key>Minute</key><integer>0</integer></dict></array>\n"
            "  <key>RunAtLoad</key><true/>\n"
            "  <key>AssociatedBundleIdentifiers</key><array><string>br.com.bravelume.tv</string></array>\n"
            "</dict></plist>\n");
}

// A calendar timer: it follows the wall clock, which runs on in sleep, and runs a missed turn at
// wake-up; and one run after log-in.
TEST_F(Agendamento, TimerDeCalendario) {
  std::string timer = lg::textoDoTimer();
  EXPECT_NE(timer.find("\nOnCalendar=*-*-* 00/6:00:00\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nOnStartupSec=1min\n"), std::string::npos) << timer;
  EXPECT_EQ(timer.find("OnUnitActiveSec"), std::string::npos) << timer;
  if (qrv::plataforma::noMac()) return;
  auto r = qrv::processo::rodar({"systemd-analyze", "calendar", "--iterations=4", "*-*-* 00/6:00:00"}, 30s);
  ASSERT_TRUE(r) << "systemd-analyze is missing: scripts/setup installs Debian's systemd";
  ASSERT_EQ(r->Status, 0) << r->Texto;
  std::vector<int> horas;
  static const RE2 proxima(R"((?:Next elapse|Iter\. #\d+): \w+ \d{4}-\d\d-\d\d (\d\d):00:00)");
  re2::StringPiece texto(r->Texto);
  int hora;
  while (RE2::FindAndConsume(&texto, proxima, &hora)) horas.push_back(hora);
  ASSERT_EQ(horas.size(), 4u) << r->Texto;
  for (size_t i = 1; i < horas.size(); ++i) EXPECT_EQ((horas[i] - horas[i - 1] + 24) % 24, 6) << r->Texto;
}

// The words of a unit's command line or value as systemd reads them (systemd.service(5),
// "Command lines"; systemd.unit(5), "Specifiers"): C escapes inside double quotes, "%%" a "%",
// and in a command's arguments "$$" a "$". The executable's path is checked by systemd itself in
// "systemd-analyze verify"; this reads the rest.
std::vector<std::string> palavras(std::string_view linha, bool comando) {
  std::vector<std::string> saida;
  size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && linha[i] == ' ') ++i;
    if (i >= linha.size()) break;
    std::string palavra;
    bool aspas = linha[i] == '"';
    if (aspas) ++i;
    while (i < linha.size() && (aspas ? linha[i] != '"' : linha[i] != ' ')) {
      if (linha[i] == '\\' && i + 1 < linha.size()) {
        char c = linha[i + 1];
        if (c == 'x' && i + 3 < linha.size()) {
          palavra += static_cast<char>(std::stoi(std::string(linha.substr(i + 2, 2)), nullptr, 16));
          i += 4;
          continue;
        }
        palavra += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        i += 2;
        continue;
      }
      palavra += linha[i++];
    }
    if (aspas) ++i;
    std::string trocada;
    for (size_t k = 0; k < palavra.size(); ++k) {
      trocada += palavra[k];
      if ((palavra[k] == '%' || (palavra[k] == '$' && comando && !saida.empty())) && k + 1 < palavra.size() &&
          palavra[k + 1] == palavra[k])
        ++k;
    }
    saida.push_back(trocada);
  }
  return saida;
}

std::string valorDe(const std::string& texto, const std::string& chave) {
  size_t i = texto.find("\n" + chave + "=");
  if (i == std::string::npos) return "";
  i += chave.size() + 2;
  return texto.substr(i, texto.find('\n', i) - i);
}

// Home folders with every character that means something to a unit file or to XML: the unit
// passes systemd's own check and runs the copy with the renewal switch and the data folder, and
// the property list is well-formed XML naming the copy.
TEST_F(Agendamento, CaminhosComCaracteresEspeciais) {
  const char* casas[] = {"casa com espaço", "casa 100%", "casa %h", "casa \"aspas\"", "casa d'água", "casa\\barra",
                         "casa & cia", "casa <1>", "casa $HOME", "Ação ünïcode 日本", "casa\tcom tab"};
  qrv::teste::PastaTemporaria execucao;
  fs::permissions(execucao.caminho(), fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", execucao.caminho().c_str(), 1);
  fs::path marca = casa_.caminho() / "marca";
  for (const char* nome : casas) {
    SCOPED_TRACE(nome);
    fs::path casa = casa_.caminho() / nome;
    fs::path xdg = casa / ".dados & <coisas>";
    fs::path programa = xdg / "QuorvanosTV" / "quorvanos-na-tv";
    escrever(programa,
             "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$XDG_DATA_HOME\" > '" + marca.string() + "'\n", kExecutavel);
    fs::path unidades = casa / ".config/systemd/user";
    ASSERT_TRUE(lg::agendarNoLinux(programa, unidades, xdg));
    fs::path servico = unidades / "br.com.bravelume.tv.renovar.service";
    fs::path timer = unidades / "br.com.bravelume.tv.renovar.timer";

    if (!qrv::plataforma::noMac()) {
      auto verificado = qrv::processo::rodar({"systemd-analyze", "--user", "verify", servico.string(), timer.string()}, 60s);
      ASSERT_TRUE(verificado) << "systemd-analyze is missing: scripts/setup installs Debian's systemd";
      EXPECT_EQ(verificado->Status, 0) << lerArquivo(servico) << verificado->Texto;
      EXPECT_EQ(verificado->Texto.find("br.com.bravelume"), std::string::npos) << lerArquivo(servico) << verificado->Texto;
    }

    // What systemd would run, with the environment it would set.
    std::string texto = lerArquivo(servico);
    auto argumentos = palavras(valorDe(texto, "ExecStart"), true);
    auto ambiente = palavras(valorDe(texto, "Environment"), false);
    ASSERT_EQ(ambiente.size(), 1u) << texto;
    ASSERT_TRUE(ambiente[0].starts_with("XDG_DATA_HOME=")) << texto;
    ::setenv("XDG_DATA_HOME", ambiente[0].substr(14).c_str(), 1);
    fs::remove(marca);
    auto rodou = qrv::processo::rodar(argumentos, 30s);
    ::setenv("XDG_DATA_HOME", (casa_.caminho() / "dados").c_str(), 1);
    ASSERT_TRUE(rodou) << texto;
    EXPECT_EQ(rodou->Status, 0) << texto << rodou->Texto;
    EXPECT_EQ(lerArquivo(marca), programa.string() + "\n--renovar-lg\n" + xdg.string() + "\n") << texto;

    // The launch agent: well-formed, and naming the copy exactly.
    fs::path agente = casa / "agente.plist";
    escrever(agente, lg::textoDoAgente(programa));
    auto xml = qrv::processo::rodar({"xmllint", "--noout", "--nonet", agente.string()}, 30s);
    ASSERT_TRUE(xml) << "xmllint is missing: scripts/setup installs libxml2-utils";
    EXPECT_EQ(xml->Status, 0) << lg::textoDoAgente(programa) << xml->Texto;
    pugi::xml_document plist;
    ASSERT_TRUE(plist.load_file(agente.c_str()));
    auto array = plist.child("plist").child("dict").child("array");
    EXPECT_EQ(std::string(array.child("string").text().get()), programa.string());
    EXPECT_EQ(std::string(array.child("string").next_sibling("string").text().get()), "--renovar-lg");
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

ino_t inode(const fs::path& arquivo) {
  struct stat st {};
  return ::stat(arquivo.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every LG install schedules again. What already holds the right bytes is not written again (each
// write is flushed to disk while the next install waits for the lock); what changed is.
TEST_F(Agendamento, SoReescreveOQueMudou) {
  auto programa = qrv::plataforma::executavel();
  ASSERT_TRUE(programa);
  const fs::path copia = dados() / "quorvanos-na-tv";
  const fs::path unidades = casa_.caminho() / "config/systemd/user";
  const fs::path servico = unidades / "br.com.bravelume.tv.renovar.service", timer = unidades / "br.com.bravelume.tv.renovar.timer";
  ASSERT_TRUE(lg::agendarRenovacao());
  const std::string textoDoServico = lerArquivo(servico);
  ASSERT_FALSE(textoDoServico.empty());
  const ino_t copiaAntes = inode(copia), servicoAntes = inode(servico), timerAntes = inode(timer);

  ASSERT_TRUE(lg::agendarRenovacao());
  EXPECT_EQ(inode(copia), copiaAntes) << "an identical copy was written again";
  EXPECT_EQ(inode(servico), servicoAntes) << "an unchanged service was written again";
  EXPECT_EQ(inode(timer), timerAntes) << "an unchanged timer was written again";

  struct Caso {
    const char* nome;
    std::function<void()> estragar;
  } casos[] = {
      {"cópia com outro conteúdo do mesmo tamanho",
       [&] { escrever(copia, std::string(fs::file_size(*programa), 'x'), kExecutavel); }},
      {"cópia sem permissão de execução", [&] { fs::permissions(copia, fs::perms::owner_read | fs::perms::owner_write); }},
      {"cópia ausente", [&] { fs::remove(copia); }},
      {"timer mudado", [&] { escrever(timer, "[Timer]\nOnCalendar=yearly\n"); }},
      {"serviço ausente", [&] { fs::remove(servico); }},
  };
  for (const auto& caso : casos) {
    caso.estragar();
    ASSERT_TRUE(lg::agendarRenovacao()) << caso.nome;
    EXPECT_TRUE(lerArquivo(copia) == lerArquivo(*programa)) << caso.nome;
    EXPECT_EQ(modo(copia), 0755u) << caso.nome;
    EXPECT_EQ(lerArquivo(servico), textoDoServico) << caso.nome;
    EXPECT_EQ(lerArquivo(timer), lg::textoDoTimer()) << caso.nome;
    EXPECT_EQ(restos(), std::vector<std::string>{}) << caso.nome;
  }
  // Every scheduling still has systemd reload and start the timer.
  std::string chamadas = ferramentas();
  EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), '\n'), 2 * 7) << chamadas;
}

// Installs that end together each wait for the lock only while the files are written, not while
// another one's systemctl runs.
TEST_F(Agendamento, NaoEsperaOSystemctlDeOutro) {
  const fs::path bloqueada = casa_.caminho() / "bloqueada", solta = casa_.caminho() / "solta";
  // The first run of the stand-in holds on until the test lets it go.
  ferramenta("systemctl", "if mkdir \"" + (casa_.caminho() / "primeira").string() + "\" 2>/dev/null; then\n  : > \"" +
                              bloqueada.string() + "\"\n  while [ ! -e \"" + solta.string() +
                              "\" ]; do sleep 0.05; done\nfi\nexit 0\n");
  std::atomic<bool> primeiraOk = false, segundaOk = false, segundaTerminou = false;
  std::optional<qrv::FioUnido> primeira, segunda;
  // Declared after the threads, so that on any way out the stand-in is let go before they are joined.
  struct Soltar {
    fs::path arquivo;
    ~Soltar() { escrever(arquivo, ""); }
  } soltar{solta};
  primeira.emplace([&] { primeiraOk = lg::agendarRenovacao().has_value(); });
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return fs::exists(bloqueada); }, 60s));
  segunda.emplace([&] {
    segundaOk = lg::agendarRenovacao().has_value();
    segundaTerminou = true;
  });
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return segundaTerminou.load(); }, 60s))
      << "a scheduling waited for another one's systemctl";
  escrever(solta, "");
  primeira->juntar();
  segunda->juntar();
  EXPECT_TRUE(primeiraOk);
  EXPECT_TRUE(segundaOk);
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

// Two installs finishing at once, in threads and in processes: every scheduling succeeds, and the
// copy the schedule may start is never half-written.
TEST_F(Agendamento, AgendamentosAoMesmoTempo) {
  auto programa = qrv::plataforma::executavel();
  ASSERT_TRUE(programa);
  const auto inteiros = std::vector<uintmax_t>{fs::file_size(*programa), fs::file_size(QRV_AGENDAR_LG)};
  std::atomic<bool> fim = false;
  std::atomic<int> partidas = 0, vistas = 0;
  qrv::FioUnido vigia([&] {
    while (!fim) {
      std::error_code erro;
      auto tamanho = fs::file_size(dados() / "quorvanos-na-tv", erro);
      if (!erro) {
        ++vistas;
        if (std::find(inteiros.begin(), inteiros.end(), tamanho) == inteiros.end()) ++partidas;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> falhas = 0;
  {
    std::vector<std::unique_ptr<qrv::teste::Processo>> processos;
    for (int p = 0; p < 2; ++p)
      processos.push_back(std::make_unique<qrv::teste::Processo>(std::vector<std::string>{QRV_AGENDAR_LG, "5"},
                                                                 std::map<std::string, std::string>{}));
    {
      std::vector<qrv::FioUnido> fios;
      for (int t = 0; t < 2; ++t)
        fios.emplace_back([&] {
          for (int i = 0; i < 5; ++i)
            if (auto r = lg::agendarRenovacao(); !r) {
              ++falhas;
              ADD_FAILURE() << r.error().texto;
            }
        });
    }
    for (auto& p : processos) EXPECT_EQ(p->esperarFim(120s), 0) << p->linha(1s).value_or("");
  }
  fim = true;
  vigia.juntar();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(partidas, 0) << "a half-written copy was seen";
  EXPECT_GT(vistas, 0);
  EXPECT_EQ(restos(), std::vector<std::string>{});
  std::string chamadas = ferramentas();
  EXPECT_EQ(std::count(chamadas.begin(), chamadas.end(), '\n'), 2 * 20) << chamadas;
}

}  // namespace
