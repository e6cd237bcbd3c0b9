#include "lg/renovar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "base/http.h"
#include "base/plataforma.h"
#include "base/texto.h"

namespace qrv::lg {

namespace {

constexpr const char* kAbrindo = "Abrindo o app...";
constexpr const char* kAgendada =
    "Renovação do Modo Desenvolvedor agendada neste computador (a cada 6 horas, enquanto ele estiver ligado).";
constexpr const char* kAtencao =
    "Atenção: não consegui deixar a renovação automática (%s). Abra o Developer Mode na TV e aperte Extend a cada 2 dias.";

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

}  // namespace

std::string sessaoLG() {
  const char* valor = std::getenv("QRV_SESSAO_LG");
  return valor && *valor ? std::string(valor) : std::string(kSessaoLGPadrao);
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
  // A set that fell here gives no token either; that must not read as a set without one.
  if (conexao.queda()) return std::unexpected(*conexao.queda());
  switch (formaDoToken(token)) {
    case FormaDoToken::Nenhum: return {};
    case FormaDoToken::Ilegivel: relatar(kTokenIlegivel); return {};
    case FormaDoToken::Usavel: break;
  }
  guardarTokenDaLG(ip, token);
  renovarLG(arquivoCA);
  if (auto agendada = agendarRenovacao(); !agendada) relatar(formatar(kAtencao, agendada.error().texto.c_str()));
  else relatar(kAgendada);
  return {};
}

}  // namespace qrv::lg
