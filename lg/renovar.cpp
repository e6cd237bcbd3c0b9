#include "lg/renovar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/http.h"
#include "base/json.h"
#include "base/plataforma.h"
#include "base/texto.h"

namespace qrv::lg {

namespace {

constexpr const char* kAbrindo = "Abrindo o app...";
constexpr const char* kEstendendo = "Estendendo o prazo do Modo Desenvolvedor na TV...";
constexpr const char* kNaoEstendeu =
    "Atenção: a TV não abriu o Developer Mode para estender o prazo (%s). Se puder, abra o Developer Mode na TV e "
    "aperte Extend.";
constexpr const char* kNaoGuardou =
    "Atenção: não guardei o código de sessão do Modo Desenvolvedor desta TV (%s), então a renovação automática não "
    "vai renová-la. Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";
constexpr const char* kRenovacaoFalhou =
    "Atenção: a renovação do Modo Desenvolvedor desta TV falhou agora (%s). Este computador tenta de novo a cada 6 "
    "horas; se continuar falhando, abra o Developer Mode na TV e aperte Extend.";
constexpr const char* kTempo = "O Modo Desenvolvedor desta LG vale por mais %s.";
constexpr const char* kAcabando = "Atenção: o modo desenvolvedor desta LG acaba em %s: abra o instalador com a TV ligada.";
constexpr const char* kAgendada =
    "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele estiver ligado).";
constexpr const char* kAtencao =
    "Atenção: não consegui deixar a renovação automática: %s. Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";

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

// One request to the session service with the token, and what it gave. The token is a
// credential: neither the failure's text nor the answer (which may quote the request) carries it,
// whatever form it takes there.
struct Consulta {
  std::optional<long> Status;  // none: the request failed
  std::string Texto;           // "status body", or "erro: " and the failure's text
  std::string Corpo;
};

void semToken(std::string& texto, const std::string& token, const std::string& endereco, const std::string& base) {
  trocarTudo(texto, endereco, base);
  trocarTudo(texto, codificarNaURL(token), "");
  trocarTudo(texto, token, "");
}

Consulta consultar(const char* caminho, const std::string& token, std::chrono::milliseconds limite,
                   const std::string& arquivoCA) {
  std::string base = sessaoLG() + caminho;
  std::string endereco = base + "?sessionToken=" + codificarNaURL(token);
  auto resposta = http::obter({.Endereco = endereco, .Limite = limite, .Teto = kTetoRenovacao, .ArquivoCA = arquivoCA});
  Consulta consulta;
  if (!resposta) {
    consulta.Texto = "erro: " + resposta.error().texto;
  } else {
    consulta.Status = resposta->Status;
    consulta.Corpo = resposta->Corpo;
    consulta.Texto = std::to_string(resposta->Status) + " " + espacosReduzidos(consulta.Corpo);
  }
  semToken(consulta.Texto, token, endereco, base);
  return consulta;
}

// The luna client's answer when the set refused the request.
bool recusou(const std::string& saida) {
  return saida.find("\"returnValue\": false") != std::string::npos ||
         saida.find("\"returnValue\":false") != std::string::npos;
}

bool aceita(const Consulta& c) { return c.Status && *c.Status >= 200 && *c.Status < 300; }

std::mutex muTempos;
std::map<std::string, TempoRestante>& tempos() {
  static std::map<std::string, TempoRestante> t;
  return t;
}

// The tokens read by this request's installs, waiting for its end (installs on one set take turns).
std::mutex muDaVez;
std::map<std::string, std::string>& tokensDaVez() {
  static std::map<std::string, std::string> t;
  return t;
}

// Asks the set's time left and keeps it (in `tempo` too); the log's text for it either way.
std::string perguntarTempo(const std::string& ip, const std::string& token, std::chrono::milliseconds limite,
                           const std::string& arquivoCA, std::optional<TempoRestante>& tempo) {
  auto consulta = consultar(kCaminhoTempoRestante, token, limite, arquivoCA);
  tempo.reset();
  // Read through value_or, not a conditional optional: GCC 12 under ThreadSanitizer takes the
  // latter's value for uninitialised.
  auto lido = aceita(consulta) ? lerTempoRestante(consulta.Corpo) : std::optional<std::chrono::seconds>{};
  if (!lido) return "tempo restante: " + consulta.Texto;
  const std::chrono::seconds resta = lido.value_or(std::chrono::seconds{});
  tempo = TempoRestante{resta, std::chrono::system_clock::now()};
  {
    std::lock_guard trava(muTempos);
    tempos()[ip] = *tempo;
  }
  auto h = std::chrono::duration_cast<std::chrono::hours>(resta);
  auto m = std::chrono::duration_cast<std::chrono::minutes>(resta - h);
  return formatar("tempo restante: %ld:%02ld", static_cast<long>(h.count()), static_cast<long>(m.count()));
}

// Appends lines to the renewal log, one write each: the renewal mode and the program may append at
// the same time. The log may quote the service's answers: it is the user's alone.
class Log {
 public:
  Log() {
    fd_ = ::open((plataforma::pastaDeDados() / kLogDaRenovacao).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0600);
    // An older program created it readable by all.
    if (fd_ >= 0) ::fchmod(fd_, 0600);
  }
  ~Log() {
    if (fd_ >= 0) ::close(fd_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  void anotar(const std::string& ip, const std::string& texto) {
    std::string linha = agora() + " TV " + ip + ": " + texto + "\n";
    if (fd_ >= 0) (void)!::write(fd_, linha.data(), linha.size());
  }

 private:
  static std::string agora() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    char texto[32];
    std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M", &local);
    return texto;
  }
  int fd_ = -1;
};

std::string emDias(std::chrono::seconds resta) {
  long dias = static_cast<long>(std::chrono::duration_cast<std::chrono::days>(resta).count());
  if (dias <= 0) return "menos de 1 dia";
  return std::to_string(dias) + (dias == 1 ? " dia" : " dias");
}

}  // namespace

std::string sessaoLG() {
  const char* valor = std::getenv("QRV_SESSAO_LG");
  return valor && *valor ? std::string(valor) : std::string(kSessaoLGPadrao);
}

std::optional<std::chrono::seconds> lerTempoRestante(std::string_view corpo) {
  if (json::profundidade(corpo) > json::kProfundidadeMaxima) return std::nullopt;
  auto documento = nlohmann::json::parse(corpo, nullptr, false);
  if (documento.is_discarded() || !documento.is_object()) return std::nullopt;
  auto mensagem = documento.find("errorMsg");
  if (mensagem == documento.end() || !mensagem->is_string()) return std::nullopt;
  static const RE2 formato(R"(\s*(\d{1,6}):([0-5]\d):([0-5]\d)\s*)");
  long horas = 0, minutos = 0, segundos = 0;
  if (!RE2::FullMatch(mensagem->get<std::string>(), formato, &horas, &minutos, &segundos)) return std::nullopt;
  return std::chrono::seconds(horas * 3600 + minutos * 60 + segundos);
}

std::optional<TempoRestante> tempoRestanteDaLG(const std::string& ip) {
  std::lock_guard trava(muTempos);
  auto i = tempos().find(ip);
  if (i == tempos().end()) return std::nullopt;
  return i->second;
}

void renovarLG(const std::string& arquivoCA, const AoSaberTempo& aoSaberTempo) {
  auto tokens = lerTokens();
  Log log;
  if (!tokens) {
    log.anotar("*", "erro: " + tokens.error().texto);
    return;
  }
  for (const auto& [ip, token] : *tokens) {
    auto renovacao = consultar(kCaminhoSessao, token, kLimiteRenovacao, arquivoCA);
    log.anotar(ip, renovacao.Texto);
    if (!renovacao.Status) continue;  // the service is out of reach: asking again would only wait again
    std::optional<TempoRestante> tempo;
    log.anotar(ip, perguntarTempo(ip, token, kLimiteRenovacao, arquivoCA, tempo));
    if (tempo && aoSaberTempo) aoSaberTempo(ip, *tempo);
  }
}

Resultado<> abrirEGuardarTokenLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                                 const std::string& aplicativo, const Relato& relatar) {
  // The session service's renewal may leave the set's own counter where it was; the app's Extend
  // moves it. Before our app is opened, so that ours ends on screen.
  relatar(kEstendendo);
  auto estendido = rodarNaLG(conexao, luna + " -n 1 -f luna://com.webos.applicationManager/launch '{\"id\":\"" +
                                          kAppDeveloperMode + "\",\"params\":{\"extend\":true}}'");
  if (conexao.queda()) return std::unexpected(*conexao.queda());
  if (!estendido.Desfecho || recusou(estendido.Saida)) {
    std::string motivo = !estendido.Desfecho ? estendido.Desfecho.error().texto : ultimaLinha(estendido.Saida);
    relatar(formatar(kNaoEstendeu, motivo.c_str()));
  }
  relatar(kAbrindo);
  rodarNaLG(conexao, luna + " -n 1 -f luna://com.webos.applicationManager/launch '{\"id\":\"" + aplicativo + "\"}'");
  auto token = rodarNaLG(conexao, "cat /var/luna/preferences/devmode_enabled").Saida;
  // A set that fell here gives no token either; that must not read as a set without one.
  if (conexao.queda()) return std::unexpected(*conexao.queda());
  switch (formaDoToken(token)) {
    case FormaDoToken::Nenhum: return {};
    case FormaDoToken::Ilegivel: relatar(kTokenIlegivel); return {};
    case FormaDoToken::Usavel: break;
  }
  if (auto guardado = guardarTokenDaLG(ip, token); !guardado)
    relatar(formatar(kNaoGuardou, guardado.error().texto.c_str()));
  std::lock_guard trava(muDaVez);
  tokensDaVez()[ip] = token;
  return {};
}

void concluirLG(const std::string& ip, const Relato& relatar, const std::string& arquivoCA) {
  std::string token;
  {
    std::lock_guard trava(muDaVez);
    auto i = tokensDaVez().find(ip);
    if (i == tokensDaVez().end()) return;
    token = std::move(i->second);
    tokensDaVez().erase(i);
  }
  Log log;
  auto renovacao = consultar(kCaminhoSessao, token, kLimiteRenovacaoDaInstalacao, arquivoCA);
  log.anotar(ip, renovacao.Texto);
  if (!aceita(renovacao)) {
    std::string motivo = renovacao.Status ? "o serviço da LG respondeu " + std::to_string(*renovacao.Status)
                                          : renovacao.Texto.substr(std::string_view("erro: ").size());
    relatar(formatar(kRenovacaoFalhou, motivo.c_str()));
  }
  if (renovacao.Status) {
    std::optional<TempoRestante> tempo;
    log.anotar(ip, perguntarTempo(ip, token, kLimiteRenovacaoDaInstalacao, arquivoCA, tempo));
    if (tempo && tempo->Resta < kPoucoTempo) relatar(formatar(kAcabando, emDias(tempo->Resta).c_str()));
    else if (tempo) relatar(formatar(kTempo, emDias(tempo->Resta).c_str()));
  }
  if (auto agendada = agendarRenovacao(); !agendada) relatar(formatar(kAtencao, agendada.error().texto.c_str()));
  else relatar(kAgendada);
}

Resultado<> abrirERenovarLG(ConexaoLG& conexao, const std::string& ip, const std::string& luna,
                            const std::string& aplicativo, const Relato& relatar, const std::string& arquivoCA) {
  auto aberto = abrirEGuardarTokenLG(conexao, ip, luna, aplicativo, relatar);
  concluirLG(ip, relatar, arquivoCA);
  return aberto;
}

}  // namespace qrv::lg
