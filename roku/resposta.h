#pragma once

#include <string>
#include <string_view>

// What the developer installer made of an upload, read from its answer.
namespace qrv::roku {

// The status with which a set that must check for a software update refuses every upload.
inline constexpr long kStatusAtualizar = 577;

struct respostaDoInstalador {
  long Status = 0;
  // The page's messages joined with a space; "enviado" when it had none and the status was 200;
  // empty when it had none and another status.
  std::string Texto;
  // The first message that refuses the install ("failure", "error" or "failed" in any case, or
  // a JSON message of type "error"); empty when none does.
  std::string Recusa;
  // The set must look for a software update before it takes any app: status 577, or a page with
  // "Failed to check for software update" (which may come with 200 and no other message).
  bool PrecisaAtualizar = false;
};
respostaDoInstalador julgarResposta(long status, std::string_view pagina);

// Whether a refusal is about the package itself (compilation, manifest, signature, the zip), so
// that sending the same package another way cannot help.
bool recusaDoPacote(std::string_view recusa);

}  // namespace qrv::roku
