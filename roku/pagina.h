#pragma once

#include <string>
#include <string_view>
#include <vector>

// The developer installer's answer page.
namespace qrv::roku {

// One message of the page, in page order. `Erro` marks a message whose JSON entry has type "error".
struct mensagemDoInstalador {
  std::string Texto;
  bool Erro = false;
};

// Reads every message of the page: red font elements and single-quoted texts beginning with
// "Install ", "Identical" or "Application Received", and the "messages" of JSON.parse('...')
// documents. Junk yields no message.
std::vector<mensagemDoInstalador> mensagensDaPagina(std::string_view pagina);

}  // namespace qrv::roku
