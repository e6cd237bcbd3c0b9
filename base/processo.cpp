#include "base/processo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/arquivo.h"
#include "base/descritor.h"
#include "base/plataforma.h"
#include "base/texto.h"

extern char** environ;

namespace qrv::processo {

namespace {

// A child's output is kept up to this size; the rest is read and dropped, so the child never
// blocks and a tool that relays a television's endless answer cannot exhaust our memory.
constexpr size_t kTetoDaSaida = 8 * 1024 * 1024;

void guardar(std::string& texto, const char* pedaco, size_t tamanho) {
  if (texto.size() < kTetoDaSaida) texto.append(pedaco, std::min(tamanho, kTetoDaSaida - texto.size()));
}

constexpr const char* kNaoAchei = "não encontrei o programa %s";
constexpr const char* kNaoIniciei = "não consegui iniciar %s: %s";

bool executavelEm(const std::string& caminho) {
  struct stat info;
  return ::stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(caminho.c_str(), X_OK) == 0;
}

std::vector<char*> argv(const std::vector<std::string>& argumentos) {
  std::vector<char*> lista;
  for (const auto& a : argumentos) lista.push_back(const_cast<char*>(a.c_str()));
  lista.push_back(nullptr);
  return lista;
}

int statusDe(int bruto) { return WIFEXITED(bruto) ? WEXITSTATUS(bruto) : -1; }

// This process's environment with the given "NOME=valor" entries put in place of their names'.
std::vector<std::string> ambienteCom(const std::vector<std::string>& trocas) {
  std::vector<std::string> lista;
  auto nome = [](std::string_view entrada) { return entrada.substr(0, entrada.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string_view atual(*e);
    bool trocada = std::any_of(trocas.begin(), trocas.end(), [&](const std::string& t) { return nome(t) == nome(atual); });
    if (!trocada) lista.emplace_back(atual);
  }
  lista.insert(lista.end(), trocas.begin(), trocas.end());
  return lista;
}

}  // namespace

std::string motivo(const Resultado<Saida>& saida) {
  if (!saida) return saida.error().texto;
  std::string texto(aparar(saida->Texto));
  if (!texto.empty()) return texto;
  if (saida->Status < 0) return "o comando foi interrompido";
  return formatar("o comando terminou com o código %d", saida->Status);
}

std::string acharPrograma(const std::string& nome) {
  if (nome.empty()) return {};
  if (nome.find('/') != std::string::npos) return executavelEm(nome) ? nome : std::string();
  const char* caminho = std::getenv("PATH");
  std::string_view pastas = caminho ? caminho : "/usr/bin:/bin";
  while (true) {
    size_t fim = pastas.find(':');
    std::string pasta(pastas.substr(0, fim));
    if (pasta.empty()) pasta = ".";
    std::string candidato = pasta + "/" + nome;
    if (executavelEm(candidato)) return candidato;
    if (fim == std::string_view::npos) return {};
    pastas.remove_prefix(fim + 1);
  }
}

Resultado<Saida> rodar(const std::vector<std::string>& argumentos, std::optional<std::chrono::milliseconds> limite,
                       const std::vector<std::string>& ambiente, const std::optional<std::string>& entrada) {
  if (argumentos.empty()) return falha(formatar(kNaoAchei, ""));
  if (entrada && entrada->size() > kMaiorEntrada) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), "entrada"));
  std::string programa = acharPrograma(argumentos[0]);
  if (programa.empty()) return falha(formatar(kNaoAchei, argumentos[0].c_str()));

  int pontas[2];
  if (::pipe(pontas) != 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema().c_str()));
  // Descritor closes each pipe end on every way out.
  Descritor leitura(pontas[0]), escrita(pontas[1]);
  ::fcntl(leitura.descritor(), F_SETFD, FD_CLOEXEC);
  ::fcntl(escrita.descritor(), F_SETFD, FD_CLOEXEC);
  // The text fits in the pipe (kMaiorEntrada is below every system's pipe size), so it is written
  // whole before the child runs and the end of file follows at once: the child can never block us.
  Descritor entradaLida, entradaEscrita;
  if (entrada) {
    int ponta[2];
    if (::pipe(ponta) != 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema().c_str()));
    entradaLida = Descritor(ponta[0]);
    entradaEscrita = Descritor(ponta[1]);
    ::fcntl(entradaLida.descritor(), F_SETFD, FD_CLOEXEC);
    ::fcntl(entradaEscrita.descritor(), F_SETFD, FD_CLOEXEC);
    if (!escreverTudo(entradaEscrita.descritor(), *entrada)) {
      return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema().c_str()));
    }
    entradaEscrita = Descritor();
  }

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  if (entrada) {
    posix_spawn_file_actions_adddup2(&acoes, entradaLida.descritor(), 0);
  } else {
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  }
  // One pipe for both streams keeps their lines in the order the child wrote them.
  posix_spawn_file_actions_adddup2(&acoes, escrita.descritor(), 1);
  posix_spawn_file_actions_adddup2(&acoes, escrita.descritor(), 2);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  // We ignore SIGPIPE for ourselves; a child (adb) expects the default.
  sigset_t padrao;
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  posix_spawnattr_setsigdefault(&atributos, &padrao);
  short bandeiras = POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  bandeiras |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  // Listener and accepted sockets are not all close-on-exec; an adb daemon that inherited one
  // would keep our port taken after we exit.
  posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
#endif
  posix_spawnattr_setflags(&atributos, bandeiras);

  auto lista = argv(argumentos);
  auto variaveis = ambienteCom(ambiente);
  auto listaDeVariaveis = argv(variaveis);
  pid_t filho = 0;
  int erro = posix_spawn(&filho, programa.c_str(), &acoes, &atributos, lista.data(),
                         ambiente.empty() ? environ : listaDeVariaveis.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  if (erro != 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema(erro).c_str()));
  escrita = Descritor();
  entradaLida = Descritor();

  Saida saida;
  auto prazo = limite ? std::chrono::steady_clock::now() + *limite : std::chrono::steady_clock::time_point::max();
  int bruto = 0;
  bool terminou = false;
  bool pipeFechado = false;
  int pausa = 1;  // after the pipe closed the child is normally just ending: look again soon
  char buffer[8192];
  while (true) {
    // The limit comes first: a child that never lets the pipe go empty would otherwise keep
    // this loop reading past it.
    if (limite && std::chrono::steady_clock::now() >= prazo) break;
    // A grandchild (the adb daemon) may keep the pipe open long after the child exits, so the
    // end of the child, not the end of the pipe, ends the wait; poll in short steps to see it.
    int espera = 100;
    if (limite) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now()).count();
      espera = static_cast<int>(std::clamp<long long>(resta, 0, 100));
    }
    if (pipeFechado) {
      espera = std::min(espera, pausa);
      pausa = std::min(pausa * 2, 100);
    }
    pollfd p{leitura.descritor(), POLLIN, 0};
    int pronto = ::poll(&p, pipeFechado ? 0 : 1, espera);
    if (pronto > 0) {
      ssize_t n = ::read(leitura.descritor(), buffer, sizeof buffer);
      if (n > 0) {
        guardar(saida.Texto, buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) pipeFechado = true;
    }
    if (::waitpid(filho, &bruto, WNOHANG) == filho) {
      terminou = true;
      break;
    }
  }
  if (!terminou) {
    ::kill(filho, SIGKILL);
    ::waitpid(filho, &bruto, 0);
    saida.Esgotado = true;
  }
  // Whatever is already in the pipe was written before the end; keep it without waiting for EOF.
  ::fcntl(leitura.descritor(), F_SETFL, O_NONBLOCK);
  while (true) {
    ssize_t n = ::read(leitura.descritor(), buffer, sizeof buffer);
    if (n <= 0) break;
    guardar(saida.Texto, buffer, static_cast<size_t>(n));
  }
  saida.Status = saida.Esgotado ? -1 : statusDe(bruto);
  return saida;
}

Resultado<Iniciado> iniciar(const std::vector<std::string>& argumentos, const std::filesystem::path& saidaEm) {
  if (argumentos.empty()) return falha(formatar(kNaoAchei, ""));
  std::string programa = acharPrograma(argumentos[0]);
  if (programa.empty()) return falha(formatar(kNaoAchei, argumentos[0].c_str()));
  // Everything the children touch is prepared here: after fork only async-signal-safe calls.
  auto lista = argv(argumentos);
  const char* caminho = programa.c_str();
  int saida = -1;
  if (!saidaEm.empty()) {
    saida = ::open(saidaEm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saida < 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema().c_str()));
  }
  Descritor fechaSaida(saida);

  // Fork twice: the middle child exits at once and we reap it, so the program itself is
  // adopted by init and never becomes our zombie. The middle one leads a new session and group,
  // which the program inherits: the group's id, the middle's pid, is how it can be ended later
  // (a group id is not handed out again while a member lives).
  pid_t meio = ::fork();
  if (meio < 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), erroDoSistema().c_str()));
  if (meio == 0) {
    ::setsid();
    pid_t neto = ::fork();
    if (neto != 0) ::_exit(neto < 0 ? 1 : 0);
    ::signal(SIGPIPE, SIG_DFL);
    int nulo = ::open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      ::dup2(nulo, 0);
      ::dup2(saida >= 0 ? saida : nulo, 1);
      ::dup2(nulo, 2);
    }
    plataforma::fecharDescritoresHerdados();
    ::execve(caminho, lista.data(), environ);
    ::_exit(127);
  }
  int bruto = 0;
  while (::waitpid(meio, &bruto, 0) < 0 && errno == EINTR) {
  }
  if (statusDe(bruto) != 0) return falha(formatar(kNaoIniciei, argumentos[0].c_str(), "fork"));
  return Iniciado{static_cast<int>(meio)};
}

void terminar(const Iniciado& iniciado) {
  if (iniciado.Grupo > 0) ::kill(-iniciado.Grupo, SIGKILL);
}

}  // namespace qrv::processo
