#include "update/versao.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/processo.h"
#include "base/texto.h"
#include "qrv/versao.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNaoFunciona = "a versão baixada não funciona neste computador (%s); continuo na versão %s";
constexpr const char* kNaoRespondeu = "não respondeu em %d s";
constexpr const char* kNaoEhMaisNova = "a versão baixada (%s) não é mais nova que esta (%s)";
// What the new copy prints for its version is shown to the user; a broken build may print anything.
constexpr size_t kMaiorVersaoMostrada = 40;
constexpr size_t kMaiorMotivoMostrado = 500;

// At most `maior` bytes of the text, never cutting a UTF-8 character in two.
std::string inicioDe(std::string texto, size_t maior) {
  if (texto.size() <= maior) return texto;
  size_t corte = maior;
  while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  return texto.substr(0, corte) + "...";
}

}  // namespace

bool maisNova(std::string_view baixada, std::string_view atual) {
  auto partes = [](std::string_view texto) -> std::optional<std::vector<unsigned long>> {
    std::vector<unsigned long> numeros;
    while (true) {
      auto ponto = texto.find('.');
      std::string_view parte = texto.substr(0, ponto);
      if (parte.empty() || parte.size() > 9 || parte.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      numeros.push_back(std::stoul(std::string(parte)));
      if (ponto == std::string_view::npos) return numeros;
      texto.remove_prefix(ponto + 1);
    }
  };
  auto nova = partes(baixada), esta = partes(atual);
  if (!nova || !esta) return false;
  // "2.0" and "2" are the same version: missing parts count as zero.
  size_t tamanho = std::max(nova->size(), esta->size());
  nova->resize(tamanho, 0);
  esta->resize(tamanho, 0);
  return *nova > *esta;
}

Resultado<> provarVersao(const fs::path& programa, const fs::path& dados, std::chrono::milliseconds limite) {
  fs::path casa = dados / "prova";
  std::error_code erro;
  fs::remove_all(casa, erro);
  fs::create_directories(casa, erro);
  auto saida = processo::rodar({programa.string(), std::string(kOpcaoVersao)}, limite,
                               {"HOME=" + casa.string(), "XDG_DATA_HOME=" + (casa / "dados").string(),
                                "QRV_NAVEGADOR=nenhum"});
  fs::remove_all(casa, erro);
  std::string atual(kVersaoDoInstalador);
  if (saida && saida->Esgotado) {
    auto segundos = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limite).count());
    return falha(formatar(kNaoFunciona, formatar(kNaoRespondeu, segundos).c_str(), atual.c_str()));
  }
  // What the downloaded build printed goes to the page: only its start.
  if (!saida || saida->Status != 0) {
    return falha(formatar(kNaoFunciona, inicioDe(processo::motivo(saida), kMaiorMotivoMostrado).c_str(), atual.c_str()));
  }
  std::string versao = ultimaLinha(saida->Texto);
  if (!maisNova(versao, atual)) {
    return falha(formatar(kNaoEhMaisNova, inicioDe(versao, kMaiorVersaoMostrada).c_str(), atual.c_str()));
  }
  return {};
}

}  // namespace qrv::update
