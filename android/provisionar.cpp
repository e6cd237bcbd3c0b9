#include "android/provisionar.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "android/leitura.h"
#include "android/repositorio.h"
#include "android/rodar.h"
#include "base/apagar_ao_sair.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "base/trava.h"
#include "portal/baixar.h"
#include "portal/pasta_do_processo.h"

namespace qrv::android {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTravaDoProvisionamento = "platform-tools.trava";
constexpr const char* kBaixandoAdb = "Baixando a ferramenta ADB do Google (só na primeira vez, uns 15 MB)...";

bool existe(const fs::path& caminho) {
  std::error_code erro;
  return fs::exists(caminho, erro);
}

std::optional<std::string> adbDoSistema() {
  std::string achado = processo::acharPrograma("adb");
  if (achado.empty()) return std::nullopt;
  if (versaoDoAdb(rodarAdb(achado, cmdVersao()).value_or("")) < kVersaoMinimaDoAdb) return std::nullopt;
  return achado;
}

}  // namespace

void varrerRestosDoAdb(const fs::path& pastaDeDados) {
  auto ninguemProvisiona = TravaDeArquivo::tentar(pastaDeDados / kTravaDoProvisionamento);
  if (!ninguemProvisiona) return;
  fs::path zip = pastaDeDados / "platform-tools.zip";
  std::error_code erro;
  fs::remove(zip, erro);
  fs::remove(portal::arquivoParcial(zip), erro);
}

fs::path caminhoDoAdb() { return plataforma::pastaDeDados() / "platform-tools" / "adb"; }

Resultado<std::string> garantirAdb(const Relatar& relatar) {
  if (existe(caminhoDoAdb())) return caminhoDoAdb().string();
  if (auto doSistema = adbDoSistema()) return *doSistema;

  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  // One provisioning at a time: the mutex for this process's tasks, the lock file for other
  // processes (without one only that guard is lost).
  static std::mutex estaMaquina;
  std::lock_guard vez(estaMaquina);
  auto outrosProcessos = TravaDeArquivo::esperar(*pasta / kTravaDoProvisionamento);
  // Another task or process may have provisioned while we waited for our turn.
  if (existe(caminhoDoAdb())) return caminhoDoAdb().string();

  // The archive is needed only until it is unpacked; in this process's folder, a crash midway
  // leaves it for the next start's sweep.
  auto doProcesso = portal::pastaDoProcesso(*pasta);
  if (!doProcesso) return std::unexpected(doProcesso.error());
  fs::path zip = *doProcesso / "platform-tools.zip";
  ApagarAoSair apagarZip{zip};
  ApagarAoSair apagarParcial{portal::arquivoParcial(zip)};
  relatar(kBaixandoAdb);
  if (auto baixado = portal::baixar(enderecoDoPlatformTools(), zip, portal::kAssinaturaZip); !baixado) {
    return std::unexpected(baixado.error());
  }
  if (auto desempacotado = desempacotarPlatformTools(zip, *pasta); !desempacotado) {
    return std::unexpected(desempacotado.error());
  }
  return caminhoDoAdb().string();
}

}  // namespace qrv::android
