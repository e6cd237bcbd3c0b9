// adb's answers read for their lines and numbers, each checked against what its reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "android/leitura.h"
#include "exigir.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resposta(reinterpret_cast<const char*>(dados), tamanho);
  using namespace qrv::android;
  // An answer that names an existing transport is a connection, unless it also says a failure.
  bool falhou = resposta.find("failed") != std::string_view::npos || resposta.find("cannot") != std::string_view::npos;
  if (jaConectado(resposta) && !falhou) exigir(conectou(resposta));
  (void)servidorIniciou(resposta);
  exigir(versaoDoAdb(resposta) >= 0);
  // Quoted lines come from the answer itself.
  for (const std::string& linha : {linhaDaRecusa(resposta), linhaDaExcecao(resposta)}) {
    exigir(linha.find('\n') == std::string::npos);
    exigir(linha.empty() || resposta.find(linha) != std::string_view::npos);
  }
  if (resposta.find("Failure") != std::string_view::npos) {
    exigir(linhaDaRecusa(resposta).find("Failure") != std::string::npos);
  }
  auto versao = versaoNoDumpsys(resposta);
  exigir(versao.Codigo >= 0);
  exigir(versao.Nome.empty() || resposta.find(versao.Nome) != std::string_view::npos);
  for (const auto& porta : portasDoMdns(resposta, "127.0.0.31")) {
    exigir(!porta.empty() && resposta.find(porta) != std::string_view::npos);
  }
  (void)julgarDono(resposta);
  return 0;
}
