#pragma once

#include <string>
#include <utility>
#include <vector>

// IPK packages made by the test: an ar archive with a tar control member made by tar.
namespace qrv::teste {

struct Membro {
  std::string Nome, Dados;
  std::string Tamanho;  // the size field as written; empty: the real size
};

std::string ar(const std::vector<Membro>& membros);

// A control archive made by tar from the given entries (name, content), in order; the same
// name may come twice. `compressao` is tar's switch ("z" gzip, "J" xz).
std::string controle(const std::vector<std::pair<std::string, std::string>>& entradas, const std::string& compressao = "z");

// debian-binary, control.tar.gz (with the given size field) and data.tar.gz.
std::string pacote(const std::string& controleGz, const std::string& tamanho = "");

// A whole package whose control file names this version.
std::string pacoteComVersao(const std::string& versao);

}  // namespace qrv::teste
