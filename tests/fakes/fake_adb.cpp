// A stand-in for the adb tool, run by the installer in its place. It answers with the real
// tool's texts, as a scenario file describes one or more televisions, and appends every argument
// list it receives to a log, so that tests can assert the exact commands and their order. It
// never opens a network connection.
//
// QRV_FAKE_ADB names the scenario; beside it live "<scenario>.registro" (one line per run, the
// arguments joined by single spaces) and "<scenario>.estado" (what earlier runs changed). Scenario
// lines are "key = value", "#" starts a comment, and "\n", "\t" and "\\" in values are escapes.
// A key given several times is a sequence: each run takes the next value, the last one repeats.
//   versao = 35.0.2-12147458              `adb version` (default as shown)
//   connect 127.0.0.31:5555 = connected to 127.0.0.31:5555
//                                          (default: refused; "@pendura" hangs for 60 s)
//   pair 127.0.0.31:37123 123456 = Successfully paired to ...   (default: wrong password)
//   mdns = List of discovered mdns services\n...                (default: the header alone)
//   get-state 127.0.0.31:5555 = device                          (default: not found)
//   pacote br.x = 7 1.2.0       a package on every set: version code and name, "-" for none
//   install br.x = Failure [INSTALL_FAILED_...]   refuse installs of that package
//   appops GET_USAGE_STATS = text               (default: empty, granted)
//   dpm = text                                  (default: "Success: Device owner set ...")
//   monkey android.intent.category.LEANBACK_LAUNCHER = text    (default: one event injected)
// An install reads "package=", "versionCode=" and "versionName=" lines from the APK file and,
// unless refused, puts that package on that set only. Commands with "-s SERIAL" for a serial that no
// connect reached answer "not found", as adb does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pacote {
  std::string Codigo = "-", Nome = "-";
};

struct Estado {
  std::map<std::string, size_t> Contas;
  // Per set (serial), filled from the scenario's "pacote" lines when the set is first used.
  std::map<std::string, std::map<std::string, Pacote>> Pacotes;
  std::set<std::string> Conectadas;
};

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

std::multimap<std::string, std::string> lerCenario(const std::string& caminho) {
  std::multimap<std::string, std::string> cenario;
  std::ifstream arquivo(caminho);
  std::string linha;
  while (std::getline(arquivo, linha)) {
    if (linha.empty() || linha[0] == '#') continue;
    size_t igual = linha.find(" = ");
    if (igual == std::string::npos) {
      if (linha.ends_with(" =")) cenario.emplace(linha.substr(0, linha.size() - 2), "");
      continue;
    }
    cenario.emplace(linha.substr(0, igual), desescapar(linha.substr(igual + 3)));
  }
  return cenario;
}

Estado lerEstado(const std::string& caminho) {
  Estado estado;
  std::ifstream arquivo(caminho);
  std::string tipo;
  while (arquivo >> tipo) {
    if (tipo == "conta") {
      std::string chave;
      size_t n = 0;
      arquivo >> std::quoted(chave) >> n;
      estado.Contas[chave] = n;
    } else if (tipo == "pacote") {
      std::string serial, nome;
      Pacote p;
      arquivo >> serial >> nome >> p.Codigo >> p.Nome;
      estado.Pacotes[serial][nome] = p;
    } else if (tipo == "pacotes") {
      std::string serial;
      arquivo >> serial;
      estado.Pacotes[serial];
    } else if (tipo == "conectada") {
      std::string serial;
      arquivo >> serial;
      estado.Conectadas.insert(serial);
    }
  }
  return estado;
}

void gravarEstado(const std::string& caminho, const Estado& estado) {
  std::ofstream arquivo(caminho, std::ios::trunc);
  for (const auto& [chave, n] : estado.Contas) arquivo << "conta " << std::quoted(chave) << ' ' << n << '\n';
  for (const auto& [serial, pacotes] : estado.Pacotes) {
    arquivo << "pacotes " << serial << '\n';
    for (const auto& [nome, p] : pacotes) {
      arquivo << "pacote " << serial << ' ' << nome << ' ' << p.Codigo << ' ' << p.Nome << '\n';
    }
  }
  for (const auto& serial : estado.Conectadas) arquivo << "conectada " << serial << '\n';
}

class Adb {
 public:
  Adb(std::multimap<std::string, std::string> cenario, Estado& estado) : cenario_(std::move(cenario)), estado_(estado) {}

  // The packages on one set: the scenario's at first, then as installs changed them.
  std::map<std::string, Pacote>& pacotesDe(const std::string& serial) {
    auto achado = estado_.Pacotes.find(serial);
    if (achado != estado_.Pacotes.end()) return achado->second;
    auto& pacotes = estado_.Pacotes[serial];
    for (const auto& [chave, valor] : cenario_) {
      if (!chave.starts_with("pacote ")) continue;
      std::istringstream partes(valor);
      Pacote p;
      partes >> p.Codigo >> p.Nome;
      pacotes[chave.substr(7)] = p;
    }
    return pacotes;
  }

  // The next value of the key's sequence, or nothing when the scenario does not name the key.
  std::optional<std::string> valor(const std::string& chave) {
    auto [inicio, fim] = cenario_.equal_range(chave);
    size_t total = static_cast<size_t>(std::distance(inicio, fim));
    if (total == 0) return std::nullopt;
    size_t& vez = estado_.Contas[chave];
    size_t indice = std::min(vez, total - 1);
    ++vez;
    std::advance(inicio, static_cast<long>(indice));
    return inicio->second;
  }

  std::string valorOu(const std::string& chave, const std::string& padrao) {
    auto v = valor(chave);
    return v ? *v : padrao;
  }

  int rodar(const std::vector<std::string>& args, const std::string& programa) {
    if (args.empty()) return sair("adb: usage: no command specified", 1);
    const std::string& comando = args[0];
    if (comando == "version") {
      std::cout << "Android Debug Bridge version 1.0.41\nVersion " << valorOu("versao", "35.0.2-12147458")
                << "\nInstalled as " << programa << "\n";
      return 0;
    }
    if (comando == "start-server") return 0;
    if (comando == "connect" && args.size() == 2) return conectar(args[1]);
    if (comando == "pair" && args.size() == 3) {
      std::string r = valorOu("pair " + args[1] + " " + args[2], "Failed: Wrong password or connection was dropped.");
      return sair(r, r.starts_with("Successfully") ? 0 : 1);
    }
    if (comando == "mdns" && args.size() == 2 && args[1] == "services") {
      return sair(valorOu("mdns", "List of discovered mdns services"), 0);
    }
    if (comando == "-s" && args.size() >= 3) return naTV(args[1], {args.begin() + 2, args.end()});
    return sair("adb: unknown command " + comando, 1);
  }

 private:
  int sair(const std::string& texto, int status) {
    if (!texto.empty()) std::cout << texto << "\n";
    return status;
  }

  int conectar(const std::string& alvo) {
    std::string r = valorOu("connect " + alvo, "failed to connect to '" + alvo + "': Connection refused");
    if (r == "@pendura") {
      pendurar = true;
      return 0;
    }
    if (r.starts_with("connected to") || r.starts_with("already connected to") ||
        r.starts_with("failed to authenticate to")) {
      estado_.Conectadas.insert(alvo);
    }
    return sair(r, 0);
  }

  int naTV(const std::string& serial, const std::vector<std::string>& args) {
    if (args[0] == "get-state") {
      std::string r = valorOu("get-state " + serial, "error: device '" + serial + "' not found");
      if (r == "device") estado_.Conectadas.insert(serial);
      return sair(r, r == "device" ? 0 : 1);
    }
    if (!estado_.Conectadas.count(serial)) return sair("error: device '" + serial + "' not found", 1);
    auto& pacotes = pacotesDe(serial);
    if (args[0] == "install" && args.size() == 3 && args[1] == "-r") return instalar(args[2], pacotes);
    if (args[0] != "shell" || args.size() < 2) return sair("adb: unknown command " + args[0], 1);
    std::vector<std::string> shell(args.begin() + 1, args.end());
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
      return sair(valorOu("appops " + shell[3], ""), 0);
    }
    if (shell.size() == 3 && shell[0] == "dpm" && shell[1] == "set-device-owner") {
      std::string dono = shell[2];
      size_t barra = dono.find('/');
      if (barra != std::string::npos && dono.compare(barra + 1, 1, ".") == 0) {
        dono = dono.substr(0, barra + 1) + dono.substr(0, barra) + dono.substr(barra + 1);
      }
      return sair(valorOu("dpm", "Success: Device owner set to package ComponentInfo{" + dono +
                                     "}\nActive admin set to component {" + dono + "}"),
                  0);
    }
    if (shell.size() == 6 && shell[0] == "monkey" && shell[1] == "-p" && shell[3] == "-c" && shell[5] == "1") {
      return sair(valorOu("monkey " + shell[4],
                          "Events injected: 1\n## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not "
                          "connected)"),
                  0);
    }
    return sair("/system/bin/sh: " + shell[0] + ": inaccessible or not found", 127);
  }

  int instalar(const std::string& caminho, std::map<std::string, Pacote>& pacotes) {
    std::ifstream apk(caminho, std::ios::binary);
    if (!apk) return sairErro("adb: failed to stat " + caminho + ": No such file or directory", 1);
    std::string linha, nome;
    Pacote novo;
    while (std::getline(apk, linha)) {
      if (linha.starts_with("package=")) nome = linha.substr(8);
      if (linha.starts_with("versionCode=")) novo.Codigo = linha.substr(12);
      if (linha.starts_with("versionName=")) novo.Nome = linha.substr(12);
    }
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

  int sairErro(const std::string& texto, int status) {
    std::cerr << texto << std::endl;
    return status;
  }

  std::multimap<std::string, std::string> cenario_;
  Estado& estado_;

 public:
  bool pendurar = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* cenario = std::getenv("QRV_FAKE_ADB");
  if (!cenario || !*cenario) {
    std::cerr << "fake-adb: QRV_FAKE_ADB não definido\n";
    return 2;
  }
  std::string base = cenario;
  std::vector<std::string> args(argv + 1, argv + argc);

  // One run at a time changes the state, as the real tool's server serialises its clients.
  int trava = ::open((base + ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (trava >= 0) ::flock(trava, LOCK_EX);
  {
    std::ofstream registro(base + ".registro", std::ios::app);
    for (size_t i = 0; i < args.size(); ++i) registro << (i ? " " : "") << args[i];
    registro << '\n';
  }
  Estado estado = lerEstado(base + ".estado");
  Adb adb(lerCenario(base), estado);
  int status = adb.rodar(args, argv[0]);
  gravarEstado(base + ".estado", estado);
  std::cout.flush();
  if (trava >= 0) ::close(trava);
  if (adb.pendurar) {
    // A connect to a set that never answers: adb waits far past the installer's limit.
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  return status;
}
