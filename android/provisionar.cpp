#include "android/provisionar.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "android/leitura.h"
#include "android/repositorio.h"
#include "android/rodar.h"
#include "base/descritor.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "base/zip.h"
#include "portal/baixar.h"

namespace qrv::android {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBaixandoAdb = "Baixando a ferramenta ADB do Google (só na primeira vez, uns 15 MB)...";
constexpr std::string_view kPrefixo = "platform-tools/";

Erro erroEm(const fs::path& caminho, int codigo = errno) {
  return Erro{caminho.string() + ": " + erroDoSistema(codigo)};
}

// Removes the path (file or folder) when dropped, whatever way the function ends.
struct Remover {
  fs::path caminho;
  ~Remover() {
    std::error_code erro;
    if (!caminho.empty()) fs::remove_all(caminho, erro);
  }
};

// Only plain files below the tool's folder: links (symbolic or hard) could point the next
// entry's writes anywhere, and the rest of the package is of no use.
bool entradaAceita(std::string_view nome, TipoDeEntrada tipo) {
  if (tipo != TipoDeEntrada::Arquivo) return false;
  if (!nome.starts_with(kPrefixo) || nome.size() == kPrefixo.size() || nome.ends_with('/')) return false;
  return nome.find("..") == std::string_view::npos;
}

// Serialises provisioning: a mutex for the threads of this process, then a file lock for other
// processes (the lock file stays; only the lock matters).
class VezDeProvisionar {
 public:
  explicit VezDeProvisionar(const fs::path& pasta) : local_(mutex()) {
    fs::path caminho = pasta / "platform-tools.trava";
    fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Without a lock file only the guard between processes is lost; provisioning goes on.
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~VezDeProvisionar() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> local_;
  int fd_ = -1;
};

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

fs::path caminhoDoAdb() { return plataforma::pastaDeDados() / "platform-tools" / "adb"; }

Resultado<> desempacotarPlatformTools(const fs::path& zip, const fs::path& pastaDeDados) {
  std::string modelo = (pastaDeDados / "platform-tools.novo-XXXXXX").string();
  if (::mkdtemp(modelo.data()) == nullptr) return std::unexpected(erroEm(pastaDeDados));
  Remover temporaria{fs::path(modelo)};

  if (auto feito = desempacotarZip(zip, temporaria.caminho, {.Pegar = entradaAceita}); !feito) {
    return falha(zip.string() + ": " + feito.error().texto);
  }

  fs::path pronta = temporaria.caminho / "platform-tools";
  if (!existe(pronta)) return {};
  fs::path destino = pastaDeDados / "platform-tools";
  std::error_code erro;
  // An older folder without the tool (the only kind that reaches here) gives way to the new one.
  fs::remove_all(destino, erro);
  if (::rename(pronta.c_str(), destino.c_str()) != 0) return std::unexpected(erroEm(destino));
  return {};
}

Resultado<std::string> garantirAdb(const Relatar& relatar) {
  if (existe(caminhoDoAdb())) return caminhoDoAdb().string();
  if (auto doSistema = adbDoSistema()) return *doSistema;

  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  VezDeProvisionar vez(*pasta);
  // Another task or process may have provisioned while we waited for our turn.
  if (existe(caminhoDoAdb())) return caminhoDoAdb().string();

  relatar(kBaixandoAdb);
  fs::path zip = *pasta / "platform-tools.zip";
  if (auto baixado = portal::baixar(enderecoDoPlatformTools(), zip, portal::kAssinaturaZip); !baixado) {
    return std::unexpected(baixado.error());
  }
  Remover arquivo{zip};
  if (auto desempacotado = desempacotarPlatformTools(zip, *pasta); !desempacotado) {
    return std::unexpected(desempacotado.error());
  }
  return caminhoDoAdb().string();
}

}  // namespace qrv::android
