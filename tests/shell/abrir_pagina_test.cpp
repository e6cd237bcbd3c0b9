/*
 * Checks that opening the page hands the browser a local file and keeps the address, which carries
 * the secret, off its command line. A shell script named in QRV_NAVEGADOR plays the browser and
 * records its arguments next to itself. The test waits for that record, decodes the file URL in
 * it, then inspects the file's place, mode and redirect.
 */
#include "shell/abrir_pagina.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "apoio.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> linhas(const std::string& texto) {
  std::vector<std::string> saida;
  std::istringstream entrada(texto);
  for (std::string linha; std::getline(entrada, linha);) saida.push_back(linha);
  return saida;
}

// Undoes percent-encoding: "dados%20de" becomes "dados de". A "%" with fewer than two characters
// after it is copied as it stands.
std::string decodificar(std::string_view url) {
  std::string saida;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      saida += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      saida += url[i];
    }
  }
  return saida;
}

// A stand-in browser that writes down its arguments, one a line.
TEST(AbrirPagina, ONavegadorRecebeUmArquivoSoDoUsuarioENaoOEndereco) {
  qrv::teste::PastaTemporaria pasta;
  // A space in the path, as macOS's "Application Support" has.
  ::setenv("HOME", pasta.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados de teste").c_str(), 1);
  const fs::path navegador = pasta.caminho() / "navegador";
  {
    std::ofstream script(navegador);
    // The rename makes the record appear complete, so its existence alone is enough to wait on.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
  }
  fs::permissions(navegador, fs::perms::owner_all);
  ::setenv("QRV_NAVEGADOR", navegador.c_str(), 1);
  const fs::path argumentos = navegador.string() + ".args";
  // Whatever the user's mask, the file is the user's alone.
  mode_t mascara = ::umask(0);

  // The second round finds the first one's page file in place, so it also checks that reuse keeps
  // the mode and brings the new address.
  for (std::string segredo : {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}) {
    const std::string endereco = "http://127.0.0.1:4242/" + segredo + "/";
    // Without this, the second wait would end at once on the first round's arguments.
    fs::remove(argumentos);
    qrv::shell::abrirPagina(endereco);
    ASSERT_TRUE(qrv::teste::esperarAte([&] { return fs::exists(argumentos); })) << segredo;
    const auto args = linhas(qrv::teste::lerArquivo(argumentos));
    ASSERT_FALSE(args.empty());
    for (const auto& arg : args) EXPECT_EQ(arg.find(segredo), std::string::npos) << arg;
    ASSERT_TRUE(args[0].starts_with("--app=file://")) << args[0];
    const fs::path arquivo = decodificar(args[0].substr(std::string_view("--app=file://").size()));
    EXPECT_EQ(arquivo, qrv::shell::arquivoDeAbrir());
    EXPECT_EQ(arquivo.parent_path(), pasta.caminho() / "dados de teste" / "QuorvanosTV");
    struct stat info {};
    ASSERT_EQ(::stat(arquivo.c_str(), &info), 0) << arquivo;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << segredo;
    const std::string html = qrv::teste::lerArquivo(arquivo);
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=" + endereco + "\">"), std::string::npos) << html;
  }
  ::umask(mascara);
}

}  // namespace
