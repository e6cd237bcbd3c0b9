// fake-portal: the fake portal as a process, for the page tests and the end-to-end tests.
// Prints its base address ("http://127.0.0.1:PORT") on one line, then serves until SIGTERM or
// SIGINT.
//
//   --ip 127.0.0.N            address to listen on (default 127.0.0.1)
//   --catalogo ARQUIVO        serve this file as the catalogue; "$PORTAL" in it becomes the base
//   --catalogo-json TEXTO     the same, with the text given inline
//   --instalador NUMERO[:VERSAO]  the published installer (default 10:1.9; above 10 is newer)
//   --arquivo CAMINHO=ARQUIVO serve a file at a path (streamed; packages, big files)
//   --lento CAMINHO=ARQUIVO   the same at about 4 MiB a second (a slow line, for watching progress)
//   --status CAMINHO=CODIGO   answer a path with this status and no document
//
// On the way out it prints "pedidos CAMINHO N" for every path served with --arquivo: how many
// requests reached it (the benchmarks count downloads with it).
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/numero.h"
#include "tests/fakes/parada.h"
#include "tests/portal/portal_falso.h"

namespace {

int uso(const std::string& motivo) {
  std::cerr << "fake-portal: " << motivo << "\n";
  return 2;
}

std::string trocarTodos(std::string texto, const std::string& de, const std::string& para) {
  for (size_t i = texto.find(de); i != std::string::npos; i = texto.find(de, i + para.size())) {
    texto.replace(i, de.size(), para);
  }
  return texto;
}

bool dividir(const std::string& par, std::string& esquerda, std::string& direita) {
  auto igual = par.find('=');
  if (igual == std::string::npos || igual == 0) return false;
  esquerda = par.substr(0, igual);
  direita = par.substr(igual + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string ip = "127.0.0.1";
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--ip") ip = args[i + 1];
  }

  qrv::fakes::Parada parada;

  std::unique_ptr<qrv::teste::PortalFalso> portal;
  try {
    portal = std::make_unique<qrv::teste::PortalFalso>(ip);
  } catch (const std::exception& e) {
    return uso(e.what());
  }
  const std::string& base = portal->endereco();
  std::vector<std::string> arquivos;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opcao = args[i];
    if (i + 1 >= args.size()) return uso("falta o valor de " + opcao);
    const std::string& valor = args[++i];
    std::string caminho, resto;
    if (opcao == "--ip") continue;
    if (opcao == "--catalogo" || opcao == "--catalogo-json") {
      std::string texto = valor;
      if (opcao == "--catalogo") {
        std::ifstream arquivo(valor, std::ios::binary);
        if (!arquivo) return uso("não consegui ler " + valor);
        std::stringstream conteudo;
        conteudo << arquivo.rdbuf();
        texto = conteudo.str();
      }
      portal->definir("/downloads/apps-da-tv.json", {.Corpo = trocarTodos(texto, "$PORTAL", base)});
    } else if (opcao == "--instalador") {
      auto doisPontos = valor.find(':');
      std::string numero = valor.substr(0, doisPontos);
      std::string versao = doisPontos == std::string::npos ? "1.9" : valor.substr(doisPontos + 1);
      auto lido = qrv::fakes::lerNumero(numero, LLONG_MIN, LLONG_MAX);
      if (!lido) return uso("número inválido em --instalador " + valor);
      portal->definir("/downloads/instalador_tv/versao.json", {.Corpo = qrv::teste::versaoJSON(versao, *lido)});
    } else if (opcao == "--arquivo" && dividir(valor, caminho, resto)) {
      portal->definir(caminho, {.Tipo = "application/octet-stream", .Arquivo = resto});
      arquivos.push_back(caminho);
    } else if (opcao == "--lento" && dividir(valor, caminho, resto)) {
      portal->definir(caminho, {.Tipo = "application/octet-stream", .Arquivo = resto, .Pedaco = 256 * 1024,
                                .Pausa = std::chrono::milliseconds(62)});
      arquivos.push_back(caminho);
    } else if (opcao == "--status" && dividir(valor, caminho, resto)) {
      auto codigo = qrv::fakes::lerNumero(resto, 100, 599);
      if (!codigo) return uso("código inválido em --status " + valor);
      portal->definir(caminho, {.Status = static_cast<int>(*codigo), .Tipo = "text/plain", .Corpo = "erro\n"});
    } else {
      return uso("opção desconhecida: " + opcao + " " + valor);
    }
  }

  std::cout << base << std::endl;
  parada.esperar();
  for (const auto& caminho : arquivos) std::cout << "pedidos " << caminho << " " << portal->pedidos(caminho) << "\n";
  std::cout << std::flush;
  return 0;
}
