#include "portal/pasta_do_processo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <re2/re2.h>

#include "base/textos_do_sistema.h"
#include "base/trava.h"

namespace qrv::portal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPastaDosDownloads = "baixando";
constexpr const char* kTrava = ".trava";

struct Reservada {
  fs::path pasta;
  TravaDeArquivo trava;
};

// Makes the folder and locks it. A sweep by another process may lock the fresh folder's file and
// remove the folder between our steps; then our lock is on a removed file, and we start over.
Resultado<Reservada> reservar(const fs::path& raiz) {
  for (int tentativa = 0;; ++tentativa) {
    std::string modelo = (raiz / (std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(modelo.data()) == nullptr) return falha(explicarErroDoSistema());
    fs::path pasta(modelo);
    auto trava = TravaDeArquivo::tentar(pasta / kTrava, 0600);
    if (trava && trava->aindaNoCaminho()) return Reservada{pasta, std::move(*trava)};
    if (tentativa == 10) return falha(explicarErroDoSistema(EAGAIN));
  }
}

// "tv-17301-4.apk": a package an earlier version kept in the data folder, and its partial file.
const RE2 kPacoteAntigo(R"([A-Za-z0-9._-]+-(\d+)-\d+\.(?:apk|ipk|zip)(?:\.baixando)?)");

bool processoVivo(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

Resultado<fs::path> pastaDoProcesso(const fs::path& pastaDeDados) {
  static std::mutex trava;
  static std::map<fs::path, Reservada> reservadas;  // kept until the process ends: so are the locks
  std::lock_guard vez(trava);
  fs::path raiz = pastaDeDados / kPastaDosDownloads;
  auto existente = reservadas.find(raiz);
  // A folder removed under us (by hand) is made again rather than failing every later download.
  if (existente != reservadas.end() && existente->second.trava.aindaNoCaminho()) return existente->second.pasta;
  std::error_code erro;
  fs::create_directories(raiz, erro);
  if (erro) return falha(explicarErroDoSistema(erro.value()));
  auto nova = reservar(raiz);
  if (!nova) return std::unexpected(nova.error());
  fs::path pasta = nova->pasta;
  reservadas.insert_or_assign(raiz, std::move(*nova));
  return pasta;
}

void varrerDownloadsOrfaos(const fs::path& pastaDeDados) {
  std::error_code erro;
  for (auto i = fs::directory_iterator(pastaDeDados / kPastaDosDownloads, erro); !erro && i != fs::directory_iterator();
       i.increment(erro)) {
    if (!i->is_directory(erro) || i->is_symlink(erro)) continue;
    // The owner holds this lock for its whole life; getting it means the owner is gone.
    auto trava = TravaDeArquivo::tentar(i->path() / kTrava, 0600);
    if (!trava) continue;
    std::error_code ignorado;
    fs::remove_all(i->path(), ignorado);
  }
  erro.clear();
  for (auto i = fs::directory_iterator(pastaDeDados, erro); !erro && i != fs::directory_iterator(); i.increment(erro)) {
    long pid = 0;
    if (!i->is_regular_file(erro) || !RE2::FullMatch(i->path().filename().string(), kPacoteAntigo, &pid)) continue;
    if (pid == ::getpid() || processoVivo(pid)) continue;
    std::error_code ignorado;
    fs::remove(i->path(), ignorado);
  }
}

}  // namespace qrv::portal
