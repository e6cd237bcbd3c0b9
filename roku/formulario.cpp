/*
 * Describes the upload for the HTTP layer: a text part naming the button, then a part pointing at
 * the package on disk.
 */
#include "roku/formulario.h"

namespace qrv::roku {

std::vector<http::ParteDoFormulario> formularioDoEnvio(const std::filesystem::path& pacote, std::string_view botao) {
  return {
      {.Nome = "mysubmit", .Valor = std::string(botao), .Arquivo = {}, .NomeDoArquivo = {}, .Tipo = {}},
      {.Nome = "archive", .Valor = {}, .Arquivo = pacote, .NomeDoArquivo = std::string(kNomeDoPacote),
       .Tipo = "application/octet-stream"},
  };
}

}  // namespace qrv::roku
