#include "roku/resposta.h"

#include "base/texto.h"
#include "roku/pagina.h"

namespace qrv::roku {

namespace {

constexpr std::string_view kEnviado = "enviado";

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

}  // namespace

respostaDoInstalador julgarResposta(long status, std::string_view pagina) {
  respostaDoInstalador r;
  r.Status = status;
  // Roku's developer tools look for this text anywhere in the page, whatever its form: on some
  // firmware it is a script string no message reader picks up, and the page says 200.
  r.PrecisaAtualizar = status == kStatusAtualizar || contem(minusculas(pagina), "failed to check for software update");
  const auto mensagens = mensagensDaPagina(pagina);
  if (mensagens.empty()) {
    if (status == 200) r.Texto = std::string(kEnviado);
    return r;
  }
  for (const auto& m : mensagens) {
    if (!r.Texto.empty()) r.Texto += ' ';
    r.Texto += m.Texto;
    const std::string baixo = minusculas(m.Texto);
    bool recusa = m.Erro || contem(baixo, "failure") || contem(baixo, "error") || contem(baixo, "failed");
    if (recusa && r.Recusa.empty()) r.Recusa = m.Texto;
  }
  return r;
}

bool recusaDoPacote(std::string_view recusa) {
  const std::string baixo = minusculas(recusa);
  for (std::string_view marca : {"compil", "manifest", "signature", "signed", "zip", "package"}) {
    if (contem(baixo, marca)) return true;
  }
  return false;
}

}  // namespace qrv::roku
