// A stand-in for the adb tool, run by the installer in its place. It answers with the real
// tool's texts, keeps between runs what the real tool's server keeps (the transports it holds, per
// server port), plays the televisions a scenario file describes, and appends every argument list
// it receives to a log, so that tests can assert the exact commands and their order. It never
// opens a network connection.
//
// QRV_FAKE_ADB names the scenario. Beside it live "<scenario>.registro" (one line per run, the
// arguments joined by single spaces, global options included) and the folder "<scenario>.estado":
// one file per serial (what the set and the servers hold for it, and the counters of its keys),
// one per server port (the server's generation), and "geral" (the counters of keys that name no
// set). Each file has its own lock, so runs for different sets never wait for each other, as
// the real server serves each transport on its own.
//
// Global options, before the command, as the real client reads them: "-P PORT" (else
// ANDROID_ADB_SERVER_PORT, else 5037), "-s SERIAL". Each port is a server of its own: a run on a
// port whose server is not running starts it first ("* daemon not running; starting now at
// tcp:PORT" and "* daemon started successfully"), and a server starts with no transport.
//
// Scenario lines are "key = value", "#" starts a comment, and "\n", "\t" and "\\" in values are
// escapes. A key given several times is a sequence: each run takes the next value, the last one
// repeats. A key that names a serial counts its runs per set.
//   versao = 35.0.2-12147458              `adb version` (default as shown)
//   servidor 5037 = mudo                   a server that accepts and never answers holds that port:
//                                          every run on it hangs
//   servidor 5037 = quebrado               the server cannot start there: every run fails as
//                                          Debian's adb 29 does when the port is held
//   servidor 5037 = alheio                 another tool's adb, of another version, uses that port:
//                                          every run there finds its server, kills it ("adb server
//                                          version (40) doesn't match this client (41); killing...")
//                                          and starts its own, without the transports of the old one
//   aparelho 127.0.0.31:5555 = autoriza    the set's debug service on that target, as a fresh
//                                          connect meets it: "autoriza" (the set trusts this
//                                          computer), "pergunta" (it shows "Allow debugging?"),
//                                          "mudo" (a service that accepts and never speaks adb:
//                                          the connect waits 10 s, and its transport stays
//                                          "offline"),
//                                          "recusa" (default: refused)
//   usuario 127.0.0.31:5555 = recusa       what the user does with each dialog the set shows, in
//                                          order: "recusa" (Back or Deny: the transport stays
//                                          unauthorized for ever, and the set never asks again on
//                                          it), "aceita [MS]" (OK with "always allow", MS
//                                          milliseconds after the dialog appeared; default
//                                          "aceita 0"), "ignora" (nobody answers)
//   connect 127.0.0.31:5555 = connected to 127.0.0.31:5555
//                                          a fixed answer instead of the set's model ("@pendura":
//                                          the transport is registered offline and the run hangs)
//   pair 127.0.0.31:37123 123456 = Successfully paired to ...   (default: wrong password)
//                                          the code given after the target, or, without one, read
//                                          from standard input after the prompt "Enter pairing
//                                          code: ", as adb 30 and later do
//   mdns = List of discovered mdns services\n...                (default: the header alone)
//   get-state 127.0.0.31:5555 = device     a fixed answer instead of the transport's state
//   install = @pendura                     every install hangs ("@pendura" also hangs get-state,
//                                          pair and mdns when given as their answer)
//   serie 127.0.0.31:5555 = 1A2B3C4D5E    what `getprop ro.serialno` prints on that set (default:
//                                          an empty line, as a set that keeps it from the shell)
//   pacote br.x = 7 1.2.0       a package on every set: version code and name, "-" for none
//   install br.x = Failure [INSTALL_FAILED_...]   refuse installs of that package
//   appops GET_USAGE_STATS = text               (default: empty, granted)
//   dpm = text                                  (default: "Success: Device owner set ...")
//   dpm list-owners = text                      (default: "no owners", as Android 11 and later say)
//   dumpsys device_policy = text                (default: the state's title line alone)
//   monkey android.intent.category.LEANBACK_LAUNCHER = text    (default: one event injected)
// An install reads "package=", "versionCode=" and "versionName=" lines from the APK file and,
// unless refused, puts that package on that set only. Commands with "-s SERIAL" answer as the
// server does for that serial's transport: "not found" without one, "offline" and "unauthorized"
// (with adb's hint lines) for those states. Shell words joined by "&&" run as the set's sh runs
// them: each only when the one before succeeded (pm path fails for an absent package).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fixed answer that is no answer: the run hangs.
constexpr const char* kPendura = "@pendura";

constexpr const char* kNaoAutorizada =
    "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that "
    "seems wrong.\nOtherwise check for a confirmation dialog on your device.";

long long agoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string desescapar(const std::string& valor) {
  std::string saida;
  for (size_t i = 0; i < valor.size(); ++i) {
    if (valor[i] == '\\' && i + 1 < valor.size()) {
      char c = valor[++i];
      saida += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      saida += valor[i];
    }
  }
  return saida;
}

using Cenario = std::multimap<std::string, std::string>;

Cenario lerCenario(const std::string& caminho) {
  Cenario cenario;
  FILE* arquivo = std::fopen(caminho.c_str(), "r");
  if (!arquivo) return cenario;
  char* linha = nullptr;
  size_t tamanho = 0;
  ssize_t lidos;
  while ((lidos = ::getline(&linha, &tamanho, arquivo)) >= 0) {
    std::string texto(linha, static_cast<size_t>(lidos));
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    if (texto.empty() || texto[0] == '#') continue;
    size_t igual = texto.find(" = ");
    if (igual == std::string::npos) {
      if (texto.ends_with(" =")) cenario.emplace(texto.substr(0, texto.size() - 2), "");
      continue;
    }
    cenario.emplace(texto.substr(0, igual), desescapar(texto.substr(igual + 3)));
  }
  std::free(linha);
  std::fclose(arquivo);
  return cenario;
}

// One state file, locked from opening to closing. The file holds "key value..." lines.
class ArquivoTravado {
 public:
  explicit ArquivoTravado(const fs::path& caminho) {
    fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ArquivoTravado() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArquivoTravado(const ArquivoTravado&) = delete;
  ArquivoTravado& operator=(const ArquivoTravado&) = delete;

  std::string ler() const {
    std::string texto;
    if (fd_ < 0) return texto;
    ::lseek(fd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) texto.append(buffer, static_cast<size_t>(n));
    return texto;
  }
  void gravar(const std::string& texto) const {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0) return;
    ::lseek(fd_, 0, SEEK_SET);
    for (size_t escrito = 0; escrito < texto.size();) {
      ssize_t n = ::write(fd_, texto.data() + escrito, texto.size() - escrito);
      if (n <= 0) return;
      escrito += static_cast<size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

struct Pacote {
  std::string Codigo = "-", Nome = "-";
};

// A transport the server on one port holds, from the server generation that made it.
struct Transporte {
  long long Geracao = 0;
  std::string Estado;  // device, unauthorized, offline
};

// What one serial's file holds: the set's side (its packages, whether it trusts this computer,
// the dialogs it showed), each server's transport to it, and the counters of its keys.
struct EstadoDaTV {
  std::map<std::string, size_t> Contas;
  bool TemPacotes = false;
  std::map<std::string, Pacote> Pacotes;
  bool Confia = false;
  size_t Dialogos = 0;
  long long MostradoEm = 0;  // when the last dialog appeared, milliseconds since the epoch
  std::map<int, Transporte> Transportes;

  void ler(const std::string& texto) {
    std::istringstream entrada(texto);
    std::string tipo;
    while (entrada >> tipo) {
      if (tipo == "conta") {
        std::string chave;
        size_t n = 0;
        entrada >> std::quoted(chave) >> n;
        Contas[chave] = n;
      } else if (tipo == "pacotes") {
        TemPacotes = true;
      } else if (tipo == "pacote") {
        std::string nome;
        Pacote p;
        entrada >> nome >> p.Codigo >> p.Nome;
        Pacotes[nome] = p;
      } else if (tipo == "confia") {
        Confia = true;
      } else if (tipo == "dialogos") {
        entrada >> Dialogos >> MostradoEm;
      } else if (tipo == "transporte") {
        int porta = 0;
        Transporte t;
        entrada >> porta >> t.Geracao >> t.Estado;
        Transportes[porta] = t;
      }
    }
  }

  std::string texto() const {
    std::ostringstream saida;
    for (const auto& [chave, n] : Contas) saida << "conta " << std::quoted(chave) << ' ' << n << '\n';
    if (TemPacotes) saida << "pacotes\n";
    for (const auto& [nome, p] : Pacotes) saida << "pacote " << nome << ' ' << p.Codigo << ' ' << p.Nome << '\n';
    if (Confia) saida << "confia\n";
    saida << "dialogos " << Dialogos << ' ' << MostradoEm << '\n';
    for (const auto& [porta, t] : Transportes) {
      saida << "transporte " << porta << ' ' << t.Geracao << ' ' << t.Estado << '\n';
    }
    return saida.str();
  }
};

// Counters of the keys that name no set ("mdns", "versao").
struct Contas {
  std::map<std::string, size_t> Valores;
  void ler(const std::string& texto) {
    std::istringstream entrada(texto);
    std::string tipo, chave;
    size_t n = 0;
    while (entrada >> tipo >> std::quoted(chave) >> n) Valores[chave] = n;
  }
  std::string texto() const {
    std::ostringstream saida;
    for (const auto& [chave, n] : Valores) saida << "conta " << std::quoted(chave) << ' ' << n << '\n';
    return saida.str();
  }
};

// The next value of the key's sequence, or nothing when the scenario does not name the key.
std::optional<std::string> proximo(const Cenario& cenario, std::map<std::string, size_t>& contas,
                                   const std::string& chave) {
  auto [inicio, fim] = cenario.equal_range(chave);
  size_t total = static_cast<size_t>(std::distance(inicio, fim));
  if (total == 0) return std::nullopt;
  size_t& vez = contas[chave];
  size_t indice = std::min(vez, total - 1);
  ++vez;
  std::advance(inicio, static_cast<long>(indice));
  return inicio->second;
}

// The value given for the key (the first when several); nothing when absent.
std::optional<std::string> primeiro(const Cenario& cenario, const std::string& chave) {
  auto achado = cenario.find(chave);
  if (achado == cenario.end()) return std::nullopt;
  return achado->second;
}

// The sequence's value at a position (the last one repeating); nothing when absent.
std::optional<std::string> naPosicao(const Cenario& cenario, const std::string& chave, size_t posicao) {
  auto [inicio, fim] = cenario.equal_range(chave);
  size_t total = static_cast<size_t>(std::distance(inicio, fim));
  if (total == 0) return std::nullopt;
  std::advance(inicio, static_cast<long>(std::min(posicao, total - 1)));
  return inicio->second;
}

struct Saida {
  Saida(int status = 0, std::chrono::seconds pendurar = {}, std::string depois = {})
      : Status(status), Pendurar(pendurar), Depois(std::move(depois)) {}
  int Status;
  std::chrono::seconds Pendurar;  // hang this long after the state is written
  std::string Depois;             // then print this
};

int sair(const std::string& texto, int status) {
  if (!texto.empty()) std::cout << texto << "\n";
  return status;
}

// adb's prompt, then one line of standard input.
std::string codigoDaEntrada() {
  std::cout << "Enter pairing code: " << std::flush;
  std::string codigo;
  std::getline(std::cin, codigo);
  return codigo;
}

int sairErro(const std::string& texto, int status) {
  std::cerr << texto << std::endl;
  return status;
}

// A run that concerns one set, with that set's file locked.
class NaTV {
 public:
  NaTV(const Cenario& cenario, EstadoDaTV& tv, int porta, long long geracao, std::string serial)
      : cenario_(cenario), tv_(tv), porta_(porta), geracao_(geracao), serial_(std::move(serial)) {}

  Saida conectar() {
    if (auto fixo = valor("connect " + serial_)) return conectarFixo(*fixo);
    if (transporte()) return {sair("already connected to " + serial_, 0)};
    std::string aparelho = primeiro(cenario_, "aparelho " + serial_).value_or("recusa");
    if (aparelho == "autoriza" || (aparelho == "pergunta" && tv_.Confia)) {
      registrar("device");
      return {sair("connected to " + serial_, 0)};
    }
    if (aparelho == "pergunta") {
      registrar("unauthorized");
      ++tv_.Dialogos;
      tv_.MostradoEm = agoraMs();
      return {sair("failed to authenticate to " + serial_, 1)};
    }
    if (aparelho == "mudo") {
      // adb registers the transport before its 10-second handshake wait, and nothing removes it,
      // neither when the wait ends nor when the client is killed in it (Debian's adb 29:
      // "failed to connect to ..." after 10 s, then "127.0.0.31:5555 offline" in the list).
      registrar("offline");
      return {0, std::chrono::seconds(10), "failed to connect to " + serial_};
    }
    return {sair("failed to connect to '" + serial_ + "': Connection refused", 1)};
  }

  Saida desconectar() {
    if (!transporte()) return {sair("error: no such device '" + serial_ + "'", 1)};
    tv_.Transportes.erase(porta_);
    return {sair("disconnected " + serial_, 0)};
  }

  Saida parear(const std::string& codigo) {
    std::string r = valor("pair " + serial_ + " " + codigo).value_or("Failed: Wrong password or connection was dropped.");
    if (r == kPendura) return pendurada();
    return {sair(r, r.starts_with("Successfully") ? 0 : 1)};
  }

  Saida estado() {
    if (auto fixo = valor("get-state " + serial_)) {
      if (*fixo == kPendura) return pendurada();
      // The set answered as ready: so is its transport, whatever it was.
      if (*fixo == "device") registrar("device");
      return {sair(*fixo, *fixo == "device" ? 0 : 1)};
    }
    Transporte* t = transporte();
    if (!t) return {sair("error: device '" + serial_ + "' not found", 1)};
    if (t->Estado == "unauthorized") decidirDialogo(*t);
    if (t->Estado == "device") return {sair("device", 0)};
    if (t->Estado == "offline") return {sair("error: device offline", 1)};
    return {sair(kNaoAutorizada, 1)};
  }

  // Anything else with "-s SERIAL": served only on a transport that is ready.
  Saida comando(const std::vector<std::string>& args) {
    Transporte* t = transporte();
    if (!t) return {sair("error: device '" + serial_ + "' not found", 1)};
    if (t->Estado == "unauthorized") decidirDialogo(*t);
    if (t->Estado == "offline") return {sair("error: device offline", 1)};
    if (t->Estado != "device") return {sair(kNaoAutorizada, 1)};
    auto& pacotes = pacotesDaTV();
    if (args[0] == "install" && args.size() == 3 && args[1] == "-r") {
      if (primeiro(cenario_, "install") == kPendura) return pendurada();
      return {instalar(args[2], pacotes)};
    }
    if (args[0] != "shell" || args.size() < 2) return {sair("adb: unknown command " + args[0], 1)};
    return {encadeado({args.begin() + 1, args.end()}, pacotes)};
  }

 private:
  std::optional<std::string> valor(const std::string& chave) { return proximo(cenario_, tv_.Contas, chave); }

  Transporte* transporte() {
    auto achado = tv_.Transportes.find(porta_);
    if (achado == tv_.Transportes.end() || achado->second.Geracao != geracao_) return nullptr;
    return &achado->second;
  }

  void registrar(const std::string& estado) { tv_.Transportes[porta_] = {geracao_, estado}; }

  static Saida pendurada() { return {0, std::chrono::seconds(600), ""}; }

  Saida conectarFixo(const std::string& resposta) {
    if (resposta == kPendura) {
      registrar("offline");
      return {0, std::chrono::seconds(60)};
    }
    if (resposta.starts_with("failed to authenticate to")) registrar("unauthorized");
    if ((resposta.starts_with("connected to") || resposta.starts_with("already connected to")) && !transporte()) {
      registrar("device");
    }
    return {sair(resposta, resposta.starts_with("failed") ? 1 : 0)};
  }

  // The user's answer to the dialog now on screen, as far as time has come.
  void decidirDialogo(Transporte& t) {
    if (tv_.Dialogos == 0) return;
    std::string reacao = naPosicao(cenario_, "usuario " + serial_, tv_.Dialogos - 1).value_or("aceita 0");
    std::istringstream partes(reacao);
    std::string acao;
    long long depois = 0;
    partes >> acao >> depois;
    if (acao == "aceita" && agoraMs() - tv_.MostradoEm >= depois) {
      t.Estado = "device";
      tv_.Confia = true;
    }
  }

  // The packages on this set: the scenario's at first, then as installs changed them.
  std::map<std::string, Pacote>& pacotesDaTV() {
    if (tv_.TemPacotes) return tv_.Pacotes;
    tv_.TemPacotes = true;
    for (const auto& [chave, v] : cenario_) {
      if (!chave.starts_with("pacote ")) continue;
      std::istringstream partes(v);
      Pacote p;
      partes >> p.Codigo >> p.Nome;
      tv_.Pacotes[chave.substr(7)] = p;
    }
    return tv_.Pacotes;
  }

  // adb joins a shell command's words into one line for the set's sh, which runs "a && b" as two
  // commands, the second only when the first succeeded.
  int encadeado(const std::vector<std::string>& palavras, std::map<std::string, Pacote>& pacotes) {
    std::vector<std::string> um;
    for (const auto& palavra : palavras) {
      if (palavra != "&&") {
        um.push_back(palavra);
        continue;
      }
      if (int status = shell(um, pacotes); status != 0) return status;
      um.clear();
    }
    return shell(um, pacotes);
  }

  int shell(const std::vector<std::string>& shell, std::map<std::string, Pacote>& pacotes) {
    if (shell.empty()) return sair("/system/bin/sh: syntax error: '&&' unexpected", 2);
    auto pacote = [&](const std::string& nome) { return pacotes.find(nome); };
    if (shell.size() == 3 && shell[0] == "pm" && shell[1] == "path") {
      if (pacote(shell[2]) == pacotes.end()) return 1;
      return sair("package:/data/app/~~Qd1b2c3==/" + shell[2] + "-Xy9z==/base.apk", 0);
    }
    if (shell.size() == 3 && shell[0] == "dumpsys" && shell[1] == "package") {
      auto p = pacote(shell[2]);
      if (p == pacotes.end()) return sair("Dexopt state:\n  Unable to find package: " + shell[2], 0);
      std::string texto = "Packages:\n  Package [" + shell[2] + "] (5e1a2b3):\n    userId=10123\n";
      if (p->second.Codigo != "-") texto += "    versionCode=" + p->second.Codigo + " minSdk=21 targetSdk=33\n";
      if (p->second.Nome != "-") texto += "    versionName=" + p->second.Nome + "\n";
      return sair(texto + "    splits=[base]", 0);
    }
    if (shell.size() == 5 && shell[0] == "appops" && shell[1] == "set" && shell[4] == "allow") {
      return sair(valor("appops " + shell[3]).value_or(""), 0);
    }
    if (shell.size() == 2 && shell[0] == "dpm" && shell[1] == "list-owners") {
      return sair(valor("dpm list-owners").value_or("no owners"), 0);
    }
    if (shell.size() == 2 && shell[0] == "dumpsys" && shell[1] == "device_policy") {
      return sair(valor("dumpsys device_policy").value_or("Current Device Policy Manager state:"), 0);
    }
    if (shell.size() == 3 && shell[0] == "dpm" && shell[1] == "set-device-owner") {
      std::string dono = shell[2];
      size_t barra = dono.find('/');
      if (barra != std::string::npos && dono.compare(barra + 1, 1, ".") == 0) {
        dono = dono.substr(0, barra + 1) + dono.substr(0, barra) + dono.substr(barra + 1);
      }
      return sair(valor("dpm").value_or("Success: Device owner set to package ComponentInfo{" + dono +
                                       "}\nActive admin set to component {" + dono + "}"),
                  0);
    }
    if (shell.size() == 6 && shell[0] == "monkey" && shell[1] == "-p" && shell[3] == "-c" && shell[5] == "1") {
      return sair(valor("monkey " + shell[4])
                      .value_or("Events injected: 1\n## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms "
                                "not connected)"),
                  0);
    }
    if (shell.size() == 2 && shell[0] == "getprop" && shell[1] == "ro.serialno") {
      return sair(primeiro(cenario_, "serie " + serial_).value_or(""), 0);
    }
    return sair("/system/bin/sh: " + shell[0] + ": inaccessible or not found", 127);
  }

  int instalar(const std::string& caminho, std::map<std::string, Pacote>& pacotes) {
    FILE* apk = std::fopen(caminho.c_str(), "rb");
    if (!apk) return sairErro("adb: failed to stat " + caminho + ": No such file or directory", 1);
    std::string nome;
    Pacote novo;
    char* linha = nullptr;
    size_t tamanho = 0;
    ssize_t lidos;
    while ((lidos = ::getline(&linha, &tamanho, apk)) >= 0) {
      std::string texto(linha, static_cast<size_t>(lidos));
      while (!texto.empty() && texto.back() == '\n') texto.pop_back();
      if (texto.starts_with("package=")) nome = texto.substr(8);
      if (texto.starts_with("versionCode=")) novo.Codigo = texto.substr(12);
      if (texto.starts_with("versionName=")) novo.Nome = texto.substr(12);
    }
    std::free(linha);
    std::fclose(apk);
    if (auto recusa = valor("install " + nome)) {
      // The real tool writes the failure on standard error at once and its progress line on
      // standard output, which reaches the pipe only when it exits.
      std::cerr << "adb: failed to install " << caminho << ": " << *recusa << std::endl;
      std::cout << "Performing Streamed Install\n";
      return 1;
    }
    if (nome.empty()) return sairErro("adb: failed to install " + caminho + ": Failure [INSTALL_PARSE_FAILED_NOT_APK]", 1);
    pacotes[nome] = novo;
    std::cout << "Performing Streamed Install\nSuccess\n";
    return 0;
  }

  const Cenario& cenario_;
  EstadoDaTV& tv_;
  int porta_;
  long long geracao_;
  std::string serial_;
};

// The arguments after the global options, and what those options chose.
struct Linha {
  int Porta = 5037;
  std::string Serial;
  std::vector<std::string> Resto;
};

std::optional<Linha> lerLinha(const std::vector<std::string>& args) {
  Linha linha;
  const char* ambiente = std::getenv("ANDROID_ADB_SERVER_PORT");
  if (ambiente && *ambiente) linha.Porta = std::atoi(ambiente);
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "-P" && i + 1 < args.size()) {
      linha.Porta = std::atoi(args[i + 1].c_str());
      i += 2;
    } else if (args[i] == "-s" && i + 1 < args.size()) {
      linha.Serial = args[i + 1];
      i += 2;
    } else {
      break;
    }
  }
  if (linha.Porta <= 0 || linha.Porta > 65535) return std::nullopt;
  linha.Resto.assign(args.begin() + static_cast<long>(i), args.end());
  return linha;
}

void registrar(const std::string& base, const std::vector<std::string>& args) {
  std::string linha;
  for (size_t i = 0; i < args.size(); ++i) linha += (i ? " " : "") + args[i];
  linha += '\n';
  // One write on an O_APPEND file: lines of runs side by side never interleave.
  int fd = ::open((base + ".registro").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, linha.data(), linha.size());
  ::close(fd);
}

std::string nomeDoArquivo(const std::string& serial) {
  std::string nome = "tv-";
  for (char c : serial) nome += (c == '/' ? '_' : c);
  return nome;
}

// The server on the port, started when it is not running; its generation (transports of older
// generations died with their server).
long long servidor(const Cenario& cenario, const fs::path& pasta, int porta) {
  ArquivoTravado arquivo(pasta / ("servidor-" + std::to_string(porta)));
  long long geracao = std::atoll(arquivo.ler().c_str());
  bool alheio = primeiro(cenario, "servidor " + std::to_string(porta)) == "alheio";
  if (alheio) std::cerr << "adb server version (40) doesn't match this client (41); killing...\n";
  if (geracao == 0 || alheio) {
    std::cerr << "* daemon not running; starting now at tcp:" << porta << "\n* daemon started successfully\n";
    ++geracao;
    arquivo.gravar(std::to_string(geracao));
  }
  return geracao;
}

Saida rodar(const Cenario& cenario, const fs::path& pasta, const Linha& linha, const std::string& programa) {
  const auto& args = linha.Resto;
  if (args.empty()) return {sair("adb: usage: no command specified", 1)};
  const std::string& comando = args[0];
  if (comando == "version") {
    ArquivoTravado arquivo(pasta / "geral");
    Contas contas;
    contas.ler(arquivo.ler());
    std::string versao = proximo(cenario, contas.Valores, "versao").value_or("35.0.2-12147458");
    arquivo.gravar(contas.texto());
    std::cout << "Android Debug Bridge version 1.0.41\nVersion " << versao << "\nInstalled as " << programa << "\n";
    return {0};
  }
  const auto dono = primeiro(cenario, "servidor " + std::to_string(linha.Porta));
  if (dono == "mudo") {
    // The client connects to the port and waits for an answer that never comes.
    return {0, std::chrono::seconds(600), ""};
  }
  if (dono == "quebrado") {
    // Something that is no adb server holds the port, and one of another version that would not
    // die: Debian's adb 29 then, word for word.
    std::cerr << "adb server version (40) doesn't match this client (41); killing...\nADB server didn't ACK\n"
                 "Full server startup log: /tmp/adb.0.log\nServer had pid: 31100\n--- adb starting (pid 31100) ---\n"
                 "adb F 12-15 16:32:55 31100 31100 main.cpp:144] could not install *smartsocket* listener: Address "
                 "already in use\n\n* failed to start daemon\nerror: cannot connect to daemon\n";
    return {255};
  }
  long long geracao = servidor(cenario, pasta, linha.Porta);
  if (comando == "start-server") return {0};
  if (comando == "mdns" && args.size() == 2 && args[1] == "services") {
    ArquivoTravado arquivo(pasta / "geral");
    Contas contas;
    contas.ler(arquivo.ler());
    std::string r = proximo(cenario, contas.Valores, "mdns").value_or("List of discovered mdns services");
    arquivo.gravar(contas.texto());
    if (r == kPendura) return {0, std::chrono::seconds(600), ""};
    return {sair(r, 0)};
  }
  std::string serial = linha.Serial;
  bool doAlvo = (comando == "connect" || comando == "disconnect") && args.size() == 2;
  bool pareamento = comando == "pair" && (args.size() == 2 || args.size() == 3);
  if (doAlvo || pareamento) serial = args[1];
  if (serial.empty()) return {sair("adb: unknown command " + comando, 1)};

  ArquivoTravado arquivo(pasta / nomeDoArquivo(serial));
  EstadoDaTV tv;
  tv.ler(arquivo.ler());
  NaTV naTV(cenario, tv, linha.Porta, geracao, serial);
  Saida saida;
  if (doAlvo && comando == "connect") saida = naTV.conectar();
  else if (doAlvo) saida = naTV.desconectar();
  else if (pareamento) saida = naTV.parear(args.size() == 3 ? args[2] : codigoDaEntrada());
  else if (comando == "get-state") saida = naTV.estado();
  else saida = naTV.comando(args);
  arquivo.gravar(tv.texto());
  return saida;
}

}  // namespace

int main(int argc, char** argv) {
  const char* cenario = std::getenv("QRV_FAKE_ADB");
  if (!cenario || !*cenario) {
    std::cerr << "fake-adb: QRV_FAKE_ADB não definido\n";
    return 2;
  }
  std::string base = cenario;
  std::vector<std::string> args(argv + 1, argv + argc);
  registrar(base, args);
  auto linha = lerLinha(args);
  if (!linha) return sair("adb: invalid port", 1);
  fs::path pasta = base + ".estado";
  std::error_code erro;
  fs::create_directories(pasta, erro);

  Saida saida = rodar(lerCenario(base), pasta, *linha, argv[0]);
  std::cout.flush();
  std::cerr.flush();
  // Hung runs wait with every lock released: the real server serves other clients meanwhile.
  if (saida.Pendurar.count() > 0) std::this_thread::sleep_for(saida.Pendurar);
  if (!saida.Depois.empty()) std::cout << saida.Depois << std::endl;
  return saida.Status;
}
