/*
 * Looks up, checks and removes recorded host keys by loading the file into lines and working on
 * that copy. lerLinhas and gravar take no lock themselves: the functions that call them hold
 * TravaDoArquivo from the read through any write, so that no other writer's change is lost between
 * the two. The answer of chaveDeHostRegistrada is meant to be handed to conferirChaveDeHost, which
 * goes back to the file only when that answer was empty.
 */
#include "lg/chaves_de_host.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "base/arquivo.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "lg/trava.h"

namespace qrv::lg {

namespace {

std::mutex muChavesDeHost;

// "address rest": the address and what follows its space.
std::pair<std::string_view, std::string_view> partes(std::string_view linha) {
  size_t espaco = linha.find(' ');
  // A line without a space is all address, and its empty rest counts as no record.
  if (espaco == std::string_view::npos) return {linha, {}};
  return {linha.substr(0, espaco), linha.substr(espaco + 1)};
}

Resultado<std::vector<std::string>> lerLinhas() {
  auto texto = lerArquivoInteiro(arquivoDasChavesDeHost(), kTetoDasChavesDeHost);
  if (!texto) return falha(formatar(kChavesIlegiveis, arquivoDasChavesDeHost().c_str(), texto.error().texto.c_str()));
  std::vector<std::string> linhas;
  // No text is an empty list, not an error; a failed read returned above, so callers never rewrite
  // the file from it.
  if (!*texto) return linhas;
  std::string_view resto = **texto;
  while (!resto.empty()) {
    size_t fim = resto.find('\n');
    std::string_view linha = resto.substr(0, fim);
    if (!linha.empty()) linhas.emplace_back(linha);
    // Without a final newline fim is npos, and fim + 1 would wrap to 0 and loop forever.
    resto.remove_prefix(fim == std::string_view::npos ? resto.size() : fim + 1);
  }
  return linhas;
}

// The record of the address among the lines; empty when none.
std::string registroEm(const std::vector<std::string>& linhas, const std::string& ip) {
  for (const auto& l : linhas) {
    auto [endereco, registro] = partes(l);
    if (endereco == ip) return std::string(registro);
  }
  return {};
}

Resultado<> gravar(const std::vector<std::string>& linhas) {
  std::string texto;
  for (const auto& l : linhas) texto += l + "\n";
  return substituirArquivo(arquivoDasChavesDeHost(), texto, 0644);
}

}  // namespace

std::filesystem::path arquivoDasChavesDeHost() { return plataforma::pastaDeDados() / kArquivoDeChavesDeHost; }

Resultado<std::string> chaveDeHostRegistrada(const std::string& ip) {
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  auto linhas = lerLinhas();
  if (!linhas) return std::unexpected(linhas.error());
  return registroEm(*linhas, ip);
}

std::string tipoDoRegistro(const std::string& registro) { return registro.substr(0, registro.find(' ')); }

Resultado<> conferirChaveDeHost(const std::string& ip, const std::string& registro, const std::string& registrada) {
  if (!registrada.empty()) {
    if (registrada == registro) return {};
    return falha(formatar(kChaveMudou, ip.c_str()));
  }
  if (!plataforma::garantirPastaDeDados()) return {};  // nowhere to record: checked as a first connection
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  auto linhas = lerLinhas();
  if (!linhas) return std::unexpected(linhas.error());
  // The lock was free since `registrada` was read, so the address is looked up again before a line
  // is added.
  if (std::string outra = registroEm(*linhas, ip); !outra.empty())
    return outra == registro ? Resultado<>() : falha(formatar(kChaveMudou, ip.c_str()));
  linhas->push_back(ip + " " + registro);
  (void)gravar(*linhas);  // unrecorded, the next connection records it
  return {};
}

Resultado<> esquecerChaveDeHost(const std::string& ip) {
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  auto linhas = lerLinhas();
  if (!linhas) return std::unexpected(linhas.error());
  std::vector<std::string> ficam;
  // Drops every line of the address, duplicates included. Moving the strings out leaves the size
  // of linhas unchanged, so the comparison below still shows whether any was dropped.
  for (auto& l : *linhas)
    if (partes(l).first != ip) ficam.push_back(std::move(l));
  if (ficam.size() == linhas->size()) return {};
  if (auto r = gravar(ficam); !r)
    return falha("não consegui apagar a chave da TV em " + ip + " (" + r.error().texto + ")");
  return {};
}

}  // namespace qrv::lg
