#include "lg/chaves_de_host.h"

#include <fstream>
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

std::vector<std::string> lerLinhas() {
  std::vector<std::string> linhas;
  std::ifstream f(arquivoDasChavesDeHost());
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) linhas.push_back(std::move(l));
  return linhas;
}

// "address rest": the address and what follows its space.
std::pair<std::string_view, std::string_view> partes(std::string_view linha) {
  size_t espaco = linha.find(' ');
  if (espaco == std::string_view::npos) return {linha, {}};
  return {linha.substr(0, espaco), linha.substr(espaco + 1)};
}

Resultado<> gravar(const std::vector<std::string>& linhas) {
  std::string texto;
  for (const auto& l : linhas) texto += l + "\n";
  return substituirArquivo(arquivoDasChavesDeHost(), texto, 0644);
}

}  // namespace

std::filesystem::path arquivoDasChavesDeHost() { return plataforma::pastaDeDados() / kArquivoDeChavesDeHost; }

std::string tipoDaChaveRegistrada(const std::string& ip) {
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  for (const auto& l : lerLinhas()) {
    auto [endereco, registro] = partes(l);
    if (endereco == ip) return std::string(registro.substr(0, registro.find(' ')));
  }
  return {};
}

Resultado<> conferirChaveDeHost(const std::string& ip, const std::string& registro) {
  if (!plataforma::garantirPastaDeDados()) return {};  // nowhere to record: checked as a first connection
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  auto linhas = lerLinhas();
  for (const auto& l : linhas) {
    auto [endereco, registrado] = partes(l);
    if (endereco != ip) continue;
    if (registrado == registro) return {};
    return falha(formatar(kChaveMudou, ip.c_str()));
  }
  linhas.push_back(ip + " " + registro);
  (void)gravar(linhas);  // unrecorded, the next connection records it
  return {};
}

Resultado<> esquecerChaveDeHost(const std::string& ip) {
  TravaDoArquivo trava(muChavesDeHost, arquivoDasChavesDeHost());
  auto linhas = lerLinhas();
  std::vector<std::string> ficam;
  for (auto& l : linhas)
    if (partes(l).first != ip) ficam.push_back(std::move(l));
  if (ficam.size() == linhas.size()) return {};
  if (auto r = gravar(ficam); !r)
    return falha("não consegui apagar a chave da TV em " + ip + " (" + r.error().texto + ")");
  return {};
}

}  // namespace qrv::lg
