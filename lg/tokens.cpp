#include "lg/tokens.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/arquivo.h"
#include "base/json.h"
#include "base/plataforma.h"
#include "lg/trava.h"

namespace qrv::lg {

namespace {

constexpr size_t kTamanhoMinimoDoToken = 16;
constexpr size_t kTetoDoArquivoDeTokens = 1024 * 1024;

std::mutex muTokens;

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

std::map<std::string, std::string> lerTokens() {
  std::ifstream f(arquivoDosTokens(), std::ios::binary);
  if (!f) return {};
  std::string texto(kTetoDoArquivoDeTokens, '\0');
  f.read(texto.data(), static_cast<std::streamsize>(texto.size()));
  texto.resize(static_cast<size_t>(f.gcount()));
  return lerTokensDoTexto(texto);
}

void guardarTokenDaLG(const std::string& ip, const std::string& token) {
  for (unsigned char c : token)
    if (c < 0x20 || c >= 0x7F) return;
  if (!plataforma::garantirPastaDeDados()) return;
  TravaDoArquivo trava(muTokens, arquivoDosTokens());
  auto tokens = lerTokens();
  tokens[ip] = token;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [chave, valor] : tokens) json[chave] = valor;
  // Members read back from the file are valid UTF-8 (the parser checks) and the new token is
  // ASCII; an address is whatever the caller passed, so what cannot be encoded is replaced rather
  // than thrown about.
  (void)substituirArquivo(arquivoDosTokens(), json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

}  // namespace qrv::lg
