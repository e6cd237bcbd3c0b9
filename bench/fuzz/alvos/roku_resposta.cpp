// The developer installer's answer to an upload, under every status: the first two bytes are the
// status (0 to 999), the rest the page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "roku/resposta.h"
#include "exigir.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 2) return 0;
  long status = ((dados[0] << 8) | dados[1]) % 1000;
  std::string_view pagina(reinterpret_cast<const char*>(dados) + 2, tamanho - 2);
  auto r = qrv::roku::julgarResposta(status, pagina);
  exigir(r.Status == status);
  if (status == qrv::roku::kStatusAtualizar) exigir(r.PrecisaAtualizar);
  // The refusal is one of the messages that make up the text.
  if (!r.Recusa.empty()) exigir(r.Texto.find(r.Recusa) != std::string::npos);
  if (r.Texto.empty()) exigir(status != 200);
  (void)qrv::roku::recusaDoPacote(r.Recusa);
  return 0;
}
