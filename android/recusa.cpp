#include "android/recusa.h"

#include <re2/re2.h>

#include "android/leitura.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

struct RecusaConhecida {
  std::string_view codigo;
  const char* frase;
};

constexpr RecusaConhecida kRecusas[] = {
    {"INSTALL_FAILED_UPDATE_INCOMPATIBLE",
     "o app que já está nela foi assinado por outra chave; desinstale-o da TV e tente de novo"},
    {"INSTALL_FAILED_INSUFFICIENT_STORAGE",
     "falta espaço na TV; desinstale apps que não usa ou limpe dados na TV e tente de novo"},
    {"INSTALL_FAILED_VERSION_DOWNGRADE",
     "ela tem uma versão mais nova do que a do portal; para voltar a esta, desinstale o app da TV e tente de "
     "novo"},
    {"INSTALL_FAILED_OLDER_SDK",
     "o sistema desta TV é antigo demais para este app; atualize o sistema da TV, se houver atualização, e "
     "tente de novo"},
    {"INSTALL_FAILED_ALREADY_EXISTS",
     "o app já está nela de um jeito que ela não deixa substituir; desinstale-o da TV e tente de novo"},
};

constexpr const char* kRecusou = "a TV recusou a instalação: %s";

// adb: failed to install /…/tv-24180-1.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package …]
// The refusal's code is the word after "Failure [", or after "Failure " for older sets.
const RE2 kCodigo(R"(Failure \[?([A-Z_]+))");

}  // namespace

std::string explicarRecusa(std::string_view resposta) {
  std::string linha = linhaDaRecusa(resposta);
  std::string codigo;
  RE2::PartialMatch(linha, kCodigo, &codigo);
  for (const auto& recusa : kRecusas) {
    if (codigo == recusa.codigo) return formatar(kRecusou, recusa.frase) + " (" + codigo + ")";
  }
  // From "Failure" on the line is the set's; before it, adb names our local file.
  size_t inicio = linha.find("Failure");
  std::string citada = inicio == std::string::npos ? linha : linha.substr(inicio);
  if (inicio == std::string::npos) {
    // "adb: failed to stat /…/tv.apk: No such file or directory": drop the path, keep the cause.
    size_t ultimoDoisPontos = citada.rfind(": ");
    if (citada.find('/') != std::string::npos && ultimoDoisPontos != std::string::npos) {
      citada = std::string(aparar(citada.substr(ultimoDoisPontos + 2)));
    }
  }
  return formatar(kRecusou, citada.c_str());
}

}  // namespace qrv::android
