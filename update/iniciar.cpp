#include "update/iniciar.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/descritor.h"
#include "base/processo.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAvisoDaRede =
    "O instalador acabou de ser atualizado: o macOS pode perguntar de novo se ele pode acessar a rede local. "
    "Responda \"Permitir\" e, se a lista vier vazia, procure de novo.";

constexpr const char* kMarca = "troca-pendente";

std::atomic<bool> trocada{false};
std::atomic<bool> avisada{false};

bool temLinhaDeInicio(const fs::path& arquivo) {
  std::ifstream entrada(arquivo);
  for (std::string linha; std::getline(entrada, linha);) {
    // Only a whole line counts: the file may be read while the line is being written.
    if (linha.starts_with(kLinhaDeInicio) && !entrada.eof()) return true;
  }
  return false;
}

bool esperarInicio(const fs::path& arquivo, std::chrono::milliseconds limite) {
  using namespace std::chrono_literals;
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (true) {
    if (temLinhaDeInicio(arquivo)) return true;
    if (std::chrono::steady_clock::now() >= prazo) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Exactly one of the two copies removes the handover file: the new one when it takes over, the
// old one when it gives up. Whoever removes it has decided.
bool tomar(const fs::path& marca) { return ::unlink(marca.c_str()) == 0; }

}  // namespace

bool iniciarCopiaNova(const std::function<std::vector<std::string>(const fs::path& marca)>& comando,
                      bool saidaPeloComando, const fs::path& inicio, const fs::path& dados,
                      std::chrono::milliseconds limite) {
  fs::path marca = dados / kMarca;
  std::error_code erro;
  fs::remove(marca, erro);
  Descritor criada(::open(marca.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (criada.descritor() < 0) return false;

  fs::remove(inicio, erro);
  // The new copy's first line holds the page's secret address. The file is made ours alone before
  // anything writes to it: the system's `open` would create it with the user's umask.
  if (int f = ::open(inicio.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); f >= 0) ::close(f);
  auto argumentos = comando(marca);
  auto iniciado = saidaPeloComando ? processo::iniciar(argumentos) : processo::iniciar(argumentos, inicio);
  bool assumiu = iniciado && esperarInicio(inicio, limite);
  if (!assumiu) {
    // A copy that took the file in the last moment serves; one that did not never will.
    assumiu = !tomar(marca);
    if (!assumiu && iniciado) processo::terminar(*iniciado);
  }
  // A copy that prints its line without taking the file (an older build) leaves it behind.
  fs::remove(marca, erro);
  fs::remove(inicio, erro);
  return assumiu;
}

bool aceitarTroca(const fs::path& marca, const fs::path& dados) {
  if (marca.lexically_normal() != (dados / kMarca).lexically_normal() || !tomar(marca)) return false;
  trocada = true;
  return true;
}

bool veioDeUmaTroca() { return trocada; }

std::string avisoDaRedeLocal(bool mac) {
  if (!mac || !trocada || avisada.exchange(true)) return {};
  return kAvisoDaRede;
}

}  // namespace qrv::update
