#pragma once

#include <string>
#include <vector>

namespace qrv::teste {

// One entry of an archive a test builds, hostile ones included.
struct entradaDoZip {
  std::string Nome;
  std::string Conteudo;
  unsigned Tipo = 0100000;  // a regular file; 0040000 a folder, 0120000 a symbolic link
  unsigned Modo = 0644;
  std::string Alvo;  // of a link
};

// A zip archive with these entries in this order, names written exactly as given.
std::string zipCom(const std::vector<entradaDoZip>& entradas);

}  // namespace qrv::teste
