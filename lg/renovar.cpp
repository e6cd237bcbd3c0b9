#include "lg/renovar.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/http.h"
#include "base/json.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"

namespace qrv::lg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAbrindo = "Abrindo o app...";
constexpr const char* kAgendada =
    "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele estiver ligado).";
constexpr const char* kAtencao =
    "Atenção: não consegui deixar a renovação automática (%s). Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";
constexpr size_t kTamanhoMinimoDoToken = 16;
constexpr size_t kTetoDoArquivoDeTokens = 1024 * 1024;

std::mutex muTokens;

std::map<std::string, std::string> lerTokens() {
  std::ifstream f(arquivoDosTokens(), std::ios::binary);
  if (!f) return {};
  std::string texto(kTetoDoArquivoDeTokens, '\0');
  f.read(texto.data(), static_cast<std::streamsize>(texto.size()));
  texto.resize(static_cast<size_t>(f.gcount()));
  return lerTokensDoTexto(texto);
}

// Writes a temporary file beside the destination and renames it over it.
Resultado<> substituir(const fs::path& destino, const std::string& conteudo, mode_t modo) {
  fs::path temporario = destino.string() + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  if (fd < 0) return falha(erroDoSistema());
  ::fchmod(fd, modo);
  size_t escrito = 0;
  while (escrito < conteudo.size()) {
    ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n <= 0) break;
    escrito += static_cast<size_t>(n);
  }
  bool ok = escrito == conteudo.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporario.c_str(), destino.c_str()) != 0) {
    std::string erro = erroDoSistema();
    ::unlink(temporario.c_str());
    return falha(erro);
  }
  return {};
}

std::string codificarConsulta(std::string_view texto) {
  static const char* hex = "0123456789ABCDEF";
  std::string saida;
  for (unsigned char c : texto) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      saida += static_cast<char>(c);
    } else if (c == ' ') {
      saida += '+';
    } else {
      saida += '%';
      saida += hex[c >> 4];
      saida += hex[c & 15];
    }
  }
  return saida;
}

std::string espacosReduzidos(std::string_view texto) {
  std::string saida;
  bool espaco = false;
  for (char c : aparar(texto)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      espaco = true;
      continue;
    }
    if (espaco) saida += ' ';
    espaco = false;
    saida += c;
  }
  return saida;
}

void trocarTudo(std::string& texto, const std::string& de, const std::string& para) {
  if (de.empty()) return;
  for (size_t i = texto.find(de); i != std::string::npos; i = texto.find(de, i + para.size()))
    texto.replace(i, de.size(), para);
}

std::string resultadoDaRenovacao(const std::string& token, const std::string& arquivoCA) {
  std::string base = sessaoLG() + kCaminhoSessao;
  std::string endereco = base + "?sessionToken=" + codificarConsulta(token);
  auto resposta = http::obter({.Endereco = endereco, .Limite = kLimiteRenovacao, .Teto = kTetoRenovacao,
                               .ArquivoCA = arquivoCA});
  if (!resposta) {
    // The token is a credential: the failure's text must not carry it, whatever form it takes.
    std::string texto = resposta.error().texto;
    trocarTudo(texto, endereco, base);
    trocarTudo(texto, codificarConsulta(token), "");
    trocarTudo(texto, token, "");
    return "erro: " + texto;
  }
  return std::to_string(resposta->Status) + " " + espacosReduzidos(resposta->Corpo);
}

std::string agora() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M", &local);
  return texto;
}

Resultado<> rodarFerramenta(const std::vector<std::string>& argumentos) {
  auto r = processo::rodar(argumentos, std::chrono::minutes(1));
  if (!r) return std::unexpected(r.error());
  if (r->Status != 0) return falha("exit status " + std::to_string(r->Status));
  return {};
}

}  // namespace

std::string sessaoLG() {
  const char* valor = std::getenv("QRV_SESSAO_LG");
  return valor && *valor ? std::string(valor) : std::string(kSessaoLGPadrao);
}

std::map<std::string, std::string> lerTokensDoTexto(std::string_view texto) {
  std::map<std::string, std::string> tokens;
  if (json::profundidade(texto) > json::kProfundidadeMaxima) return tokens;
  auto documento = nlohmann::json::parse(texto, nullptr, false);
  if (documento.is_discarded() || !documento.is_object()) return tokens;
  for (const auto& [chave, valor] : documento.items())
    if (valor.is_string()) tokens[chave] = valor.get<std::string>();
  return tokens;
}

fs::path arquivoDosTokens() { return plataforma::pastaDeDados() / "lg.json"; }

void guardarTokenDaLG(const std::string& ip, const std::string& token) {
  std::lock_guard trava(muTokens);
  if (!plataforma::garantirPastaDeDados()) return;
  int fdTrava = ::open((arquivoDosTokens().string() + ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fdTrava >= 0) ::flock(fdTrava, LOCK_EX);
  auto tokens = lerTokens();
  tokens[ip] = token;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [chave, valor] : tokens) json[chave] = valor;
  (void)substituir(arquivoDosTokens(), json.dump(2), 0600);
  if (fdTrava >= 0) ::close(fdTrava);
}

void renovarLG(const std::string& arquivoCA) {
  auto tokens = lerTokens();
  int log = ::open((plataforma::pastaDeDados() / kLogDaRenovacao).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                   0644);
  for (const auto& [ip, token] : tokens) {
    std::string linha = agora() + " TV " + ip + ": " + resultadoDaRenovacao(token, arquivoCA) + "\n";
    // One write per line: the renewal mode and the program may append at the same time.
    if (log >= 0) (void)!::write(log, linha.data(), linha.size());
  }
  if (log >= 0) ::close(log);
}

Resultado<> abrirERenovarLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                            const std::string& aplicativo, const Relato& relatar, const std::string& arquivoCA) {
  relatar(kAbrindo);
  rodarNaLG(conexao, luna + " -n 1 -f luna://com.webos.applicationManager/launch '{\"id\":\"" + aplicativo + "\"}'");
  auto token = rodarNaLG(conexao, "cat /var/luna/preferences/devmode_enabled").Saida;
  if (token.size() < kTamanhoMinimoDoToken || token.find_first_of(" \n") != std::string::npos) return {};
  guardarTokenDaLG(ip, token);
  renovarLG(arquivoCA);
  if (auto agendada = agendarRenovacao(); !agendada) relatar(formatar(kAtencao, agendada.error().texto.c_str()));
  else relatar(kAgendada);
  return {};
}

Resultado<fs::path> instalarCopia() {
  auto programa = plataforma::executavel();
  if (!programa) return falha("cannot find executable path");
  fs::path copia = plataforma::pastaDeDados() / kCopiaDoPrograma;
  std::error_code erro;
  if (fs::equivalent(*programa, copia, erro)) return copia;
  std::ifstream origem(*programa, std::ios::binary);
  if (!origem) return falha("open " + programa->string() + ": " + erroDoSistema());
  if (auto pasta = plataforma::garantirPastaDeDados(); !pasta) return std::unexpected(pasta.error());
  std::stringstream conteudo;
  conteudo << origem.rdbuf();
  // A rename: the scheduled run never starts a half-copied program.
  if (auto r = substituir(copia, conteudo.str(), 0755); !r) return falha("open " + copia.string() + ": " + r.error().texto);
  return copia;
}

std::string textoDoAgente(const fs::path& copia) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
         "<plist version=\"1.0\"><dict>\n" + "  <key>Label</key><string>" + kRotulo + "</string>\n" +
         "  <key>ProgramArguments</key><array><string>" + copia.string() +
         "</string><string>--renovar-lg</string></array>\n" + "  <key>StartInterval</key><integer>21600</integer>\n" +
         "  <key>RunAtLoad</key><true/>\n" + "</dict></plist>\n";
}

Resultado<> agendarNoMac(const fs::path& copia, const fs::path& casa) {
  fs::path pasta = casa / "Library" / "LaunchAgents";
  std::error_code erro;
  fs::create_directories(pasta, erro);
  fs::path agente = pasta / (std::string(kRotulo) + ".plist");
  if (auto r = substituir(agente, textoDoAgente(copia), 0644); !r) return falha("open " + agente.string() + ": " + r.error().texto);
  (void)rodarFerramenta({"launchctl", "unload", agente.string()});
  return rodarFerramenta({"launchctl", "load", "-w", agente.string()});
}

Resultado<> agendarNoLinux(const fs::path& copia, const fs::path& pastaDeUnidades) {
  std::error_code erro;
  fs::create_directories(pastaDeUnidades, erro);
  std::string programa = copia.string();
  trocarTudo(programa, "%", "%%");
  std::string servico = "[Unit]\nDescription=Renova o Modo Desenvolvedor das TVs LG\n\n[Service]\nType=oneshot\nExecStart=\"" +
                        programa + "\" --renovar-lg\n";
  std::string timer = "[Unit]\nDescription=Renova o Modo Desenvolvedor das TVs LG a cada 6 horas\n\n[Timer]\n"
                      "OnStartupSec=1min\nOnUnitActiveSec=6h\n\n[Install]\nWantedBy=timers.target\n";
  for (const auto& [nome, texto] : {std::pair{std::string(kRotulo) + ".service", servico},
                                    std::pair{std::string(kRotulo) + ".timer", timer}}) {
    if (auto r = substituir(pastaDeUnidades / nome, texto, 0644); !r)
      return falha("open " + (pastaDeUnidades / nome).string() + ": " + r.error().texto);
  }
  (void)rodarFerramenta({"systemctl", "--user", "daemon-reload"});
  return rodarFerramenta({"systemctl", "--user", "enable", "--now", std::string(kRotulo) + ".timer"});
}

Resultado<> agendarRenovacao() {
  auto copia = instalarCopia();
  if (!copia) return std::unexpected(copia.error());
  const char* casa = std::getenv("HOME");
  fs::path inicio = casa ? casa : "";
#if QRV_MACOS
  return agendarNoMac(*copia, inicio);
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = config && *config ? fs::path(config) : inicio / ".config";
  return agendarNoLinux(*copia, base / "systemd" / "user");
#endif
}

}  // namespace qrv::lg
