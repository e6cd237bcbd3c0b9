#include "lg/tokens.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/arquivo.h"
#include "base/json.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "lg/trava.h"

namespace qrv::lg {

namespace {

constexpr size_t kTamanhoMinimoDoToken = 16;

std::mutex muTokens;

constexpr const char* kArquivoIlegivel = "o arquivo %s não pôde ser lido inteiro (%s) e ficou como estava";
constexpr const char* kTokenRecusado = "o código de sessão tem bytes que não são texto";

// The file's text, none when it is missing; a file that cannot be read whole is an error that names it.
Resultado<std::optional<std::string>> lerArquivoDosTokens() {
  auto texto = lerArquivoInteiro(arquivoDosTokens(), kTetoDoArquivoDeTokens);
  if (!texto) return falha(formatar(kArquivoIlegivel, arquivoDosTokens().c_str(), texto.error().texto.c_str()));
  return std::move(*texto);
}

}  // namespace

std::filesystem::path arquivoDosTokens() { return plataforma::pastaDeDados() / "lg.json"; }

FormaDoToken formaDoToken(std::string_view token) {
  if (token.size() < kTamanhoMinimoDoToken || token.find_first_of(" \n") != std::string_view::npos)
    return FormaDoToken::Nenhum;
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7F) return FormaDoToken::Ilegivel;
  return FormaDoToken::Usavel;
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

Resultado<std::map<std::string, std::string>> lerTokens() {
  auto texto = lerArquivoDosTokens();
  if (!texto) return std::unexpected(texto.error());
  if (!*texto) return std::map<std::string, std::string>();
  return lerTokensDoTexto(**texto);
}

Resultado<> guardarTokenDaLG(const std::string& ip, const std::string& token) {
  for (unsigned char c : token)
    if (c < 0x20 || c >= 0x7F) return falha(kTokenRecusado);
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  TravaDoArquivo trava(muTokens, arquivoDosTokens());
  auto texto = lerArquivoDosTokens();
  if (!texto) return std::unexpected(texto.error());
  auto tokens = *texto ? lerTokensDoTexto(**texto) : std::map<std::string, std::string>();
  tokens[ip] = token;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [chave, valor] : tokens) json[chave] = valor;
  // Members read back from the file are valid UTF-8 (the parser checks) and the new token is
  // ASCII; an address is whatever the caller passed, so what cannot be encoded is replaced rather
  // than thrown about.
  std::string novo = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // A set keeps its token from one install to the next: the same text is not written and flushed
  // to disk again while the sets finishing after this one wait for the lock.
  struct stat dados {};
  if (*texto && **texto == novo && ::stat(arquivoDosTokens().c_str(), &dados) == 0 && (dados.st_mode & 07777) == 0600)
    return {};
  return substituirArquivo(arquivoDosTokens(), novo, 0600);
}

}  // namespace qrv::lg
