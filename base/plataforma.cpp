#include "base/plataforma.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/processo.h"
#include "base/texto.h"
#include "base/textos_do_sistema.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <malloc/malloc.h>
#include <vector>

// Zig's Apple headers carry no frameworks: the Apple Event Manager's three calls, as its headers
// (AE/AEMach.h, AE/AppleEvents.h) declare them, linked through cmake/macos/CoreServices.tbd.
extern "C" {
using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;
struct AEDesc {
  OSType descriptorType;
  void* dataHandle;
};
using AEEventHandlerProcPtr = OSErr (*)(const AEDesc* evento, AEDesc* resposta, void* contexto);
OSErr AEInstallEventHandler(OSType classe, OSType evento, AEEventHandlerProcPtr tratador, void* contexto,
                            unsigned char doSistema);
mach_port_t AEGetRegisteredMachPort(void);
OSStatus AEProcessMessage(mach_msg_header_t* mensagem);
}
#else
#include <sys/syscall.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qrv::plataforma {

namespace fs = std::filesystem;

void prepararProcesso() {
  ::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // Every connection and probe runs on a thread of its own, and glibc hands busy threads new
  // arenas, up to eight per core. Each arena keeps a few hundred KiB after its threads are gone,
  // which malloc_trim cannot give back; two arenas bring memory back to its idle figure after a
  // burst at no measurable cost in latency.
  ::mallopt(M_ARENA_MAX, 2);
#endif
  rlimit limite{};
  if (::getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < limite.rlim_max) {
    rlimit novo = limite;
    novo.rlim_cur = limite.rlim_max;
#ifdef __APPLE__
    // macOS refuses values above OPEN_MAX even when the hard limit says "unlimited".
    if (novo.rlim_cur > OPEN_MAX) novo.rlim_cur = OPEN_MAX;
#endif
    ::setrlimit(RLIMIT_NOFILE, &novo);
  }
}

void devolverMemoriaLivre() {
#if defined(__APPLE__)
  ::malloc_zone_pressure_relief(nullptr, 0);
#elif defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

static fs::path casa() {
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/");
}

fs::path pastaDeDados() {
#ifdef __APPLE__
  return casa() / "Library" / "Application Support" / "QuorvanosTV";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules say a relative value is to be ignored.
  if (xdg && *xdg == '/') return fs::path(xdg) / "QuorvanosTV";
  return casa() / ".local" / "share" / "QuorvanosTV";
#endif
}

Resultado<fs::path> garantirPastaDeDados() {
  fs::path pasta = pastaDeDados();
  std::error_code erro;
  // Only a folder made here gets its mode: a user who closed an existing one (0700) keeps it so.
  bool criada = fs::create_directories(pasta, erro);
  if (erro) return falha(explicarErroDoSistema(erro.value()));
  if (criada) ::chmod(pasta.c_str(), 0755);
  return pasta;
}

Resultado<fs::path> executavel() {
#ifdef __APPLE__
  uint32_t tamanho = 0;
  _NSGetExecutablePath(nullptr, &tamanho);
  std::string caminho(tamanho, '\0');
  if (_NSGetExecutablePath(caminho.data(), &tamanho) != 0) return falha("não achei o próprio programa");
  caminho.resize(std::strlen(caminho.c_str()));
  std::error_code erro;
  auto real = fs::canonical(caminho, erro);
  if (erro) return falha(erro.message());
  return real;
#else
  std::error_code erro;
  auto real = fs::canonical("/proc/self/exe", erro);
  if (erro) return falha(erro.message());
  return real;
#endif
}

std::optional<fs::path> modulosDoOpenSSL(const fs::path& executavel) {
  fs::path macos = executavel.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  fs::path modulos = contents / "Frameworks" / "ossl-modules";
  std::error_code erro;
  if (!fs::is_directory(modulos, erro)) return std::nullopt;
  return modulos;
}

#ifdef __APPLE__
// A standard account cannot write /Applications: its browsers install into its own ~/Applications.
static bool instaladoNoMac(const std::string& navegador) {
  std::string pacote = navegador + ".app";
  if (::access(("/Applications/" + pacote).c_str(), F_OK) == 0) return true;
  const char* casa = std::getenv("HOME");
  return casa && *casa && ::access((std::string(casa) + "/Applications/" + pacote).c_str(), F_OK) == 0;
}

static bool abrirNoMac(const std::string& navegador, const std::string& endereco) {
  if (!instaladoNoMac(navegador)) return false;
  auto saida = processo::rodar({"open", "-na", navegador, "--args", "--app=" + endereco, "--new-window"});
  return saida && saida->Status == 0;
}
#endif

void abrirNavegador(const std::string& endereco) {
  const char* escolha = std::getenv("QRV_NAVEGADOR");
  std::string preferido = escolha ? escolha : "";
  if (preferido == "nenhum") return;
#ifdef __APPLE__
  if (!preferido.empty() && abrirNoMac(preferido, endereco)) return;
  for (const char* nome : {"Google Chrome", "Microsoft Edge", "Chromium", "Brave Browser"}) {
    if (abrirNoMac(nome, endereco)) return;
  }
  (void)processo::iniciar({"open", endereco});
#else
  // On Linux the browser itself is the program that stays open, so it is started, not waited for.
  std::vector<std::string> navegadores = {"google-chrome", "microsoft-edge", "chromium", "brave-browser"};
  if (!preferido.empty()) navegadores.insert(navegadores.begin(), preferido);
  for (const auto& nome : navegadores) {
    if (processo::acharPrograma(nome).empty()) continue;
    if (processo::iniciar({nome, "--app=" + endereco, "--new-window"})) return;
  }
  // Never "open" here: on Debian that name is openvt.
  (void)processo::iniciar({"xdg-open", endereco});
#endif
}

RelogioAcordado::time_point RelogioAcordado::now() noexcept {
#ifdef __APPLE__
  constexpr clockid_t kRelogio = CLOCK_UPTIME_RAW;
#else
  constexpr clockid_t kRelogio = CLOCK_MONOTONIC;
#endif
  timespec agora{};
  ::clock_gettime(kRelogio, &agora);
  return time_point(duration(int64_t{agora.tv_sec} * 1'000'000'000 + agora.tv_nsec));
}

#ifdef __APPLE__
static OSErr aoReabrir(const AEDesc*, AEDesc*, void* contexto) {
  (*static_cast<std::function<void()>*>(contexto))();
  return 0;
}
#endif

void atenderReaberturas(std::function<void()> reabrir) {
#ifdef __APPLE__
  constexpr OSType kCoreEventClass = 0x61657674;       // 'aevt'
  constexpr OSType kAEReopenApplication = 0x72617070;  // 'rapp'
  static std::function<void()> guardada;
  guardada = std::move(reabrir);
  // No event loop of AppKit's here: the events arrive as Mach messages on the port the Apple
  // Event Manager registered for the process, and it decodes, dispatches and answers each one.
  // It is not thread-safe, so only this thread touches it.
  if (AEInstallEventHandler(kCoreEventClass, kAEReopenApplication, aoReabrir, &guardada, 0) == 0) {
    mach_port_t porta = AEGetRegisteredMachPort();
    std::vector<char> espaco(16 * 1024);
    while (porta != MACH_PORT_NULL) {
      auto* mensagem = reinterpret_cast<mach_msg_header_t*>(espaco.data());
      kern_return_t r = ::mach_msg(mensagem, MACH_RCV_MSG | MACH_RCV_LARGE, 0, static_cast<mach_msg_size_t>(espaco.size()),
                                   porta, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
      // A message too large stays queued, and its header says how much room it needs.
      if (r == MACH_RCV_TOO_LARGE) {
        espaco.resize(mensagem->msgh_size + MAX_TRAILER_SIZE);
        continue;
      }
      if (r != MACH_MSG_SUCCESS) break;
      (void)AEProcessMessage(mensagem);
    }
  }
#else
  (void)reabrir;
#endif
  while (true) ::pause();
}

bool noMac() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}

bool gravarNoDisco(int fd) {
#ifdef __APPLE__
  // Not every file system takes F_FULLFSYNC; plain fsync is then the most there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
}

Resultado<bool> trocarDeLugar(const fs::path& a, const fs::path& b) {
#ifdef __APPLE__
  int r = ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP);
#else
  int r = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
#endif
  if (r == 0) return true;
  int erro = errno;
  // Kernels and file systems without exchange (and a pair split across volumes) say so with these.
  if (erro == EINVAL || erro == ENOSYS || erro == ENOTSUP || erro == EOPNOTSUPP || erro == EXDEV) return false;
  return falha(erroDoSistema(erro));
}

void fecharDescritoresHerdados() {
#if defined(__APPLE__)
  int maximo = ::getdtablesize();
  for (int fd = 3; fd < maximo; ++fd) ::close(fd);
#else
  // close_range is one call; older kernels lack it, then close them one by one.
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    long maximo = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < maximo; ++fd) ::close(static_cast<int>(fd));
  }
#endif
}

}  // namespace qrv::plataforma
