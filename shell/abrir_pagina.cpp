#include "shell/abrir_pagina.h"

#include "base/arquivo.h"
#include "base/plataforma.h"
#include "base/texto.h"

namespace qrv::shell {

namespace {
constexpr const char* kArquivo = "abrir.html";
}

std::filesystem::path arquivoDeAbrir() { return plataforma::pastaDeDados() / kArquivo; }

void abrirPagina(const std::string& endereco) {
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return;
  // The address is ours (digits, hex, ":", "/", "."): nothing in it needs escaping in HTML.
  std::string html = "<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" + endereco +
                     "\">\n<title>Quorvanos TV</title>\n<a href=\"" + endereco + "\">Abrir o instalador</a>\n";
  // A secret in a file: only this user may read it, whatever the folder allows.
  auto arquivo = *pasta / kArquivo;
  if (!substituirArquivo(arquivo, html, 0600)) return;
  plataforma::abrirNavegador("file://" + codificarNaURL(arquivo.string(), "/"));
}

}  // namespace qrv::shell
