#include "lg/agendar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/arquivo.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "lg/trava.h"

namespace qrv::lg {

namespace fs = std::filesystem;

namespace {

std::mutex muAgendamento;

constexpr const char* kFerramentaFalhou = "o %s respondeu \"%s\" (status %d)";
constexpr const char* kFerramentaCalada = "o %s terminou com status %d, sem dizer por quê";
// The app's bundle, named beside the agent so that the system's list of login items shows the app.
constexpr const char* kIdentificadorDoApp = "br.com.bravelume.tv";

// A tool's failure in the user's words, with the tool's own last line (its reason, such as
// systemctl's "Failed to connect to bus") quoted for a support call.
Resultado<> rodarFerramenta(const std::vector<std::string>& argumentos) {
  auto r = processo::rodar(argumentos, std::chrono::minutes(1));
  if (!r) return std::unexpected(r.error());
  if (r->Status == 0) return {};
  std::string linha = ultimaLinha(r->Texto);
  if (linha.empty()) return falha(formatar(kFerramentaCalada, argumentos[0].c_str(), r->Status));
  return falha(formatar(kFerramentaFalhou, argumentos[0].c_str(), linha.c_str(), r->Status));
}

std::string emXML(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    switch (c) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      case '"': saida += "&quot;"; break;
      case '\'': saida += "&apos;"; break;
      default: saida += c;
    }
  }
  return saida;
}

// Where a word goes on a unit's line. Specifiers ("%h") expand everywhere, so "%" is always
// doubled; "$" starts a variable only in a command's arguments, not in its executable.
enum class Lugar { Executavel, Argumento, Valor };

// One word of a unit line in double quotes, as systemd unquotes it: backslash and quote escaped,
// control bytes as \xNN.
std::string palavraDaUnidade(std::string_view texto, Lugar lugar) {
  std::string saida = "\"";
  for (unsigned char c : texto) {
    if (c == '\\' || c == '"') {
      saida += '\\';
      saida += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      saida += escape;
    } else if (c == '%') {
      saida += "%%";
    } else if (c == '$' && lugar == Lugar::Argumento) {
      saida += "$$";
    } else {
      saida += static_cast<char>(c);
    }
  }
  return saida + "\"";
}

// systemd refuses an executable whose path holds a quote, an apostrophe, a backslash or a control
// byte ("Executable name contains special characters"), however it is quoted.
bool executavelAceito(std::string_view caminho) {
  for (unsigned char c : caminho)
    if (c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string lerInteiro(const fs::path& arquivo, bool& ok) {
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream conteudo;
  conteudo << f.rdbuf();
  ok = static_cast<bool>(f) || f.eof();
  return conteudo.str();
}

// Whether the regular file at `arquivo` holds exactly `conteudo`, with permissions `modo`.
bool jaContem(const fs::path& arquivo, std::string_view conteudo, unsigned modo) {
  struct stat dados {};
  if (::lstat(arquivo.c_str(), &dados) != 0 || !S_ISREG(dados.st_mode) || (dados.st_mode & 07777) != modo ||
      static_cast<uintmax_t>(dados.st_size) != conteudo.size())
    return false;
  bool lido = false;
  return lerInteiro(arquivo, lido) == conteudo && lido;
}

// Puts a copy made under a temporary name in place of the old one, file or folder. Where the
// system can, the two trade places in one step, so a scheduled run never finds no copy; else the
// old one is moved into a unique holding folder first. The old one is then removed.
Resultado<> trocarCopia(const fs::path& nova, const fs::path& copia) {
  std::error_code erro;
  if (fs::exists(fs::symlink_status(copia, erro))) {
    auto trocou = plataforma::trocarDeLugar(nova, copia);
    if (trocou && *trocou) {
      fs::remove_all(nova, erro);
      return {};
    }
  }
  std::string modelo = copia.string() + ".velha-XXXXXX";
  if (!::mkdtemp(modelo.data())) return falha(erroDoSistema());
  fs::path guarda = modelo;
  fs::path velha = guarda / kCopiaDoPrograma;
  bool havia = fs::exists(fs::symlink_status(copia, erro));
  if (havia && ::rename(copia.c_str(), velha.c_str()) != 0) {
    std::string texto = erroDoSistema();
    fs::remove_all(guarda, erro);
    return falha(texto);
  }
  if (::rename(nova.c_str(), copia.c_str()) != 0) {
    std::string texto = erroDoSistema();
    if (havia) ::rename(velha.c_str(), copia.c_str());
    fs::remove_all(guarda, erro);
    return falha(texto);
  }
  fs::remove_all(guarda, erro);
  return {};
}

Resultado<fs::path> copiarPacote(const fs::path& pacote, const fs::path& programa, const fs::path& copia) {
  fs::path interno = fs::path("Contents") / "MacOS" / programa.filename();
  std::error_code erro;
  if (fs::equivalent(pacote, copia, erro)) return copia / interno;
  std::string modelo = copia.string() + ".tmp-XXXXXX";
  if (!::mkdtemp(modelo.data())) return falha("open " + copia.string() + ": " + erroDoSistema());
  fs::path temporaria = modelo;
  ::chmod(temporaria.c_str(), 0755);
  // ditto keeps the quarantine attribute unless told not to, and launchd would not start a copy
  // in quarantine the user never approved.
  auto ditto = processo::rodar({"ditto", "--noqtn", pacote.string(), temporaria.string()}, std::chrono::minutes(2));
  if (!ditto || ditto->Status != 0 || ::access((temporaria / interno).c_str(), X_OK) != 0) {
    fs::remove_all(temporaria, erro);
    if (!ditto) return std::unexpected(ditto.error());
    if (ditto->Status == 0) return falha("a cópia feita pelo ditto ficou sem o programa");
    std::string linha = ultimaLinha(ditto->Texto);
    if (linha.empty()) return falha(formatar(kFerramentaCalada, "ditto", ditto->Status));
    return falha(formatar(kFerramentaFalhou, "ditto", linha.c_str(), ditto->Status));
  }
  if (auto trocada = trocarCopia(temporaria, copia); !trocada) {
    fs::remove_all(temporaria, erro);
    return falha("open " + copia.string() + ": " + trocada.error().texto);
  }
  return copia / interno;
}

Resultado<fs::path> copiarExecutavel(const fs::path& programa, const fs::path& copia) {
  std::error_code erro;
  if (fs::equivalent(programa, copia, erro)) return copia;
  bool lido = false;
  std::string conteudo = lerInteiro(programa, lido);
  if (!lido || conteudo.empty()) return falha("open " + programa.string() + ": " + erroDoSistema());
  // A folder left by a bundle copy (the same data folder used from a Mac) is replaced as well.
  if (fs::is_directory(fs::symlink_status(copia, erro))) {
    std::string modelo = copia.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(modelo.data());
    if (fd < 0) return falha("open " + copia.string() + ": " + erroDoSistema());
    ::close(fd);
    if (auto r = substituirArquivo(modelo, conteudo, 0755); !r) {
      ::unlink(modelo.c_str());
      return falha("open " + copia.string() + ": " + r.error().texto);
    }
    if (auto r = trocarCopia(modelo, copia); !r) {
      ::unlink(modelo.c_str());
      return falha("open " + copia.string() + ": " + r.error().texto);
    }
    return copia;
  }
  // Every LG install schedules again: a copy that is already this program is left as it is, rather
  // than written and flushed to disk once more while the next install waits for the lock.
  if (jaContem(copia, conteudo, 0755)) return copia;
  if (auto r = substituirArquivo(copia, conteudo, 0755); !r) return falha("open " + copia.string() + ": " + r.error().texto);
  return copia;
}

}  // namespace

std::optional<fs::path> pacoteDoPrograma(const fs::path& programa) {
  fs::path macos = programa.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty())
    return std::nullopt;
  return contents.parent_path();
}

Resultado<fs::path> instalarCopia(const fs::path& programa, bool mac) {
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  fs::path copia = *pasta / kCopiaDoPrograma;
  if (mac) {
    if (auto pacote = pacoteDoPrograma(programa)) return copiarPacote(*pacote, programa, copia);
  }
  return copiarExecutavel(programa, copia);
}

std::string textoDoAgente(const fs::path& programa) {
  // Calendar times, not an interval: a turn that falls while the Mac sleeps runs at wake-up
  // instead of being missed. The same hours as the Linux timer.
  std::string horas;
  for (int hora : {0, 6, 12, 18})
    horas += "<dict><key>Hour</key><integer>" + std::to_string(hora) + "</integer><key>Minute</key><integer>0</integer></dict>";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
         "<plist version=\"1.0\"><dict>\n" + "  <key>Label</key><string>" + kRotulo + "</string>\n" +
         "  <key>ProgramArguments</key><array><string>" + emXML(programa.string()) +
         "</string><string>--renovar-lg</string></array>\n" + "  <key>StartCalendarInterval</key><array>" + horas +
         "</array>\n" + "  <key>RunAtLoad</key><true/>\n" + "  <key>AssociatedBundleIdentifiers</key><array><string>" +
         kIdentificadorDoApp + "</string></array>\n" + "</dict></plist>\n";
}

std::string textoDoServico(const fs::path& programa, const std::optional<fs::path>& dados) {
  std::string texto = "[Unit]\nDescription=Renova o Modo Desenvolvedor das TVs LG\n\n[Service]\nType=oneshot\n";
  if (dados) texto += "Environment=" + palavraDaUnidade("XDG_DATA_HOME=" + dados->string(), Lugar::Valor) + "\n";
  const std::string caminho = programa.string();
  if (executavelAceito(caminho)) {
    texto += "ExecStart=" + palavraDaUnidade(caminho, Lugar::Executavel) + " --renovar-lg\n";
  } else {
    // A path systemd will not run goes to a shell as an argument, where any byte may stand.
    texto += "ExecStart=/bin/sh -c " + palavraDaUnidade("exec \"$0\" --renovar-lg", Lugar::Argumento) + " " +
             palavraDaUnidade(caminho, Lugar::Argumento) + "\n";
  }
  return texto;
}

std::string textoDoTimer() {
  // A calendar timer follows the wall clock, which runs on while the computer sleeps; with
  // Persistent= a run missed in sleep happens at wake-up. The monotonic OnUnitActiveSec= would
  // pause in sleep, and a laptop awake an hour a day would renew about once in six days. The run
  // a minute after log-in stays.
  return "[Unit]\nDescription=Renova o Modo Desenvolvedor das TVs LG a cada 6 horas\n\n[Timer]\n"
         "OnStartupSec=1min\nOnCalendar=*-*-* 00/6:00:00\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
}

Resultado<> agendarNoMac(const fs::path& programa, const fs::path& casa) {
  fs::path pasta = casa / "Library" / "LaunchAgents";
  std::error_code erro;
  fs::create_directories(pasta, erro);
  fs::path agente = pasta / (std::string(kRotulo) + ".plist");
  if (auto r = substituirArquivo(agente, textoDoAgente(programa), 0644); !r)
    return falha("open " + agente.string() + ": " + r.error().texto);
  // load and unload answer 0 whatever happened; bootstrap says whether the agent was taken. The old
  // agent goes first (there may be none).
  std::string dominio = "gui/" + std::to_string(::getuid());
  (void)rodarFerramenta({"launchctl", "bootout", dominio + "/" + kRotulo});
  return rodarFerramenta({"launchctl", "bootstrap", dominio, agente.string()});
}

namespace {

// The service and the timer, each written only when its text changed.
Resultado<> escreverUnidades(const fs::path& programa, const fs::path& pastaDeUnidades, const std::optional<fs::path>& dados) {
  std::error_code erro;
  fs::create_directories(pastaDeUnidades, erro);
  for (const auto& [nome, texto] : {std::pair{std::string(kRotulo) + ".service", textoDoServico(programa, dados)},
                                    std::pair{std::string(kRotulo) + ".timer", textoDoTimer()}}) {
    if (jaContem(pastaDeUnidades / nome, texto, 0644)) continue;
    if (auto r = substituirArquivo(pastaDeUnidades / nome, texto, 0644); !r)
      return falha("open " + (pastaDeUnidades / nome).string() + ": " + r.error().texto);
  }
  return {};
}

Resultado<> carregarUnidades() {
  (void)rodarFerramenta({"systemctl", "--user", "daemon-reload"});
  return rodarFerramenta({"systemctl", "--user", "enable", "--now", std::string(kRotulo) + ".timer"});
}

}  // namespace

Resultado<> agendarNoLinux(const fs::path& programa, const fs::path& pastaDeUnidades, const std::optional<fs::path>& dados) {
  if (auto r = escreverUnidades(programa, pastaDeUnidades, dados); !r) return r;
  return carregarUnidades();
}

Resultado<> agendarRenovacao() {
  auto programa = plataforma::executavel();
  if (!programa) return falha("cannot find executable path");
  if (auto pasta = plataforma::garantirPastaDeDados(); !pasta) return std::unexpected(pasta.error());
  {
    // Two installs finishing at once, or the program and a second window of it, schedule in turn:
    // each copy is whole when the schedule may start it.
    TravaDoArquivo trava(muAgendamento, plataforma::pastaDeDados() / kCopiaDoPrograma);
    bool mac = plataforma::noMac();
    auto copia = instalarCopia(*programa, mac);
    if (!copia) return std::unexpected(copia.error());
    const char* casa = std::getenv("HOME");
    fs::path inicio = casa ? casa : "";
    // One launchctl's bootout between another's bootout and bootstrap would make that bootstrap fail.
    if (mac) return agendarNoMac(*copia, inicio);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base = config && *config == '/' ? fs::path(config) : inicio / ".config";
    // The same rule as the platform's data folder: only an absolute XDG_DATA_HOME counts.
    const char* dados = std::getenv("XDG_DATA_HOME");
    std::optional<fs::path> xdg;
    if (dados && *dados == '/') xdg = fs::path(dados);
    if (auto escritas = escreverUnidades(*copia, base / "systemd" / "user", xdg); !escritas) return escritas;
  }
  // systemd takes its callers' requests one at a time by itself: installs that end together need
  // not also queue behind each other's whole round trip to it (a reload can take a good part of a
  // second on a desktop).
  return carregarUnidades();
}

}  // namespace qrv::lg
