#include "lg/ssh.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/plataforma.h"
#include "base/tcp.h"
#include "base/texto.h"
#include "lg/chave_interna.h"

namespace qrv::lg {

namespace {

using Relogio = std::chrono::steady_clock;

// Modern algorithms first; the old ones after them, because early webOS sets offer nothing else
// (libssh's defaults fail such a set at key exchange).
constexpr const char* kTrocasDeChave =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1";
constexpr const char* kChavesDeHost =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kMACs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1";

std::string erroDeConexao(const std::string& detalhe) { return formatar(kErroConexao, detalhe.c_str()); }

Resultado<int> conectarTCP(const std::string& ip, std::chrono::milliseconds limite) {
  std::string alvo = alvoSSH(ip);
  addrinfo dica{};
  dica.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  std::string porta = std::to_string(kPortaSSH);
  if (int e = getaddrinfo(ip.c_str(), porta.c_str(), &dica, &lista); e != 0)
    return falha("dial tcp " + alvo + ": " + gai_strerror(e));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guarda(lista, freeaddrinfo);
  int fd = tcp::abrirSoquete(lista->ai_family, SOCK_STREAM, true);
  if (fd < 0) return falha("dial tcp " + alvo + ": " + erroDoSistema());
  auto falhou = [&](const std::string& texto) {
    ::close(fd);
    return falha("dial tcp " + alvo + ": " + texto);
  };
  if (::connect(fd, lista->ai_addr, lista->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return falhou(erroDoSistema());
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(limite.count()));
    while (r < 0 && errno == EINTR);
    if (r == 0) return falhou("i/o timeout");
    int erro = 0;
    socklen_t tamanho = sizeof erro;
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho) != 0) return falhou(erroDoSistema());
    if (erro != 0) return falhou(erroDoSistema(erro));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads and writes of the recorded host keys take turns within the process (this mutex) and
// across processes (flock on a lock file); the file is replaced by a rename, never rewritten.
std::mutex muChavesDeHost;

Resultado<> conferirChaveDeHost(const std::string& ip, const std::string& registro) {
  std::lock_guard trava(muChavesDeHost);
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return {};  // nowhere to record: the key cannot be checked, as on a first connection
  std::filesystem::path arquivo = arquivoDasChavesDeHost();
  int fdTrava = ::open((arquivo.string() + ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fdTrava >= 0) ::flock(fdTrava, LOCK_EX);
  auto soltar = [&] {
    if (fdTrava >= 0) ::close(fdTrava);
  };
  std::vector<std::string> linhas;
  {
    std::ifstream f(arquivo);
    for (std::string l; std::getline(f, l);) {
      if (l.empty()) continue;
      std::string_view v(l);
      if (v.substr(0, v.find(' ')) == ip) {
        soltar();
        if (v.substr(v.find(' ') + 1) == registro) return {};
        return falha("a chave de identificação da TV em " + ip + " não é a registrada para este endereço");
      }
      linhas.push_back(l);
    }
  }
  linhas.push_back(ip + " " + registro);
  std::string temporario = arquivo.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(temporario, std::ios::trunc);
    for (const auto& l : linhas) f << l << "\n";
    f.flush();
    if (!f) {
      std::filesystem::remove(temporario);
      soltar();
      return {};
    }
  }
  std::error_code erro;
  std::filesystem::rename(temporario, arquivo, erro);
  if (erro) std::filesystem::remove(temporario, erro);
  soltar();
  return {};
}

// 128 plus the signal's number, as the exit status of a command ended by a signal.
int statusDoSinal(const std::string& sinal) {
  static const std::map<std::string, int> numeros = {
      {"ABRT", 6}, {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},   {"ILL", 4},   {"INT", 2},   {"KILL", 9},
      {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11}, {"TERM", 15}, {"USR1", 10}, {"USR2", 12}};
  auto i = numeros.find(sinal);
  return 128 + (i == numeros.end() ? 0 : i->second);
}

struct EstadoDoCanal {
  std::string dados;
  bool fechado = false;
  std::optional<int> status;
  std::optional<std::string> sinal;
  std::string motivo;
};

int aoReceber(ssh_session, ssh_channel, void* dados, uint32_t tamanho, int, void* usuario) {
  static_cast<EstadoDoCanal*>(usuario)->dados.append(static_cast<const char*>(dados), tamanho);
  return static_cast<int>(tamanho);
}
void aoFechar(ssh_session, ssh_channel, void* usuario) { static_cast<EstadoDoCanal*>(usuario)->fechado = true; }
void aoTerminar(ssh_session, ssh_channel, int status, void* usuario) {
  static_cast<EstadoDoCanal*>(usuario)->status = status;
}
void aoSinal(ssh_session, ssh_channel, const char* sinal, int, const char* motivo, const char*, void* usuario) {
  auto* estado = static_cast<EstadoDoCanal*>(usuario);
  estado->sinal = sinal ? sinal : "";
  estado->motivo = motivo ? motivo : "";
}

Resultado<> desfecho(const EstadoDoCanal& estado) {
  if (estado.sinal) {
    std::string texto = "Process exited with status " + std::to_string(estado.status.value_or(statusDoSinal(*estado.sinal)));
    if (!estado.sinal->empty()) texto += " from signal " + *estado.sinal;
    if (!estado.motivo.empty()) texto += ". Reason was: " + estado.motivo;
    return falha(texto);
  }
  if (!estado.status) return falha(kSemStatus);
  if (*estado.status != 0) return falha("Process exited with status " + std::to_string(*estado.status));
  return {};
}

struct Comando {
  std::string Texto;
  std::optional<std::string_view> Entrada;
  bool ManterEntrada = false;
  std::chrono::milliseconds Limite;
  // Called after new output arrived; answers whether to go on reading.
  std::function<Leitura(std::string& dados, bool fim)> Consumir;
};

struct Andamento {
  Resultado<> Abertura;  // the session could not be opened or the command not started
  bool Esgotado = false;
  EstadoDoCanal Canal;
};

}  // namespace

struct ConexaoLG::Estado {
  ssh_session sessao = nullptr;
  int socket = -1;  // handed to libssh, which never closes a socket it was given
  ~Estado() {
    if (sessao) {
      ssh_disconnect(sessao);
      ssh_free(sessao);
    }
    if (socket >= 0) ::close(socket);
  }
};

ConexaoLG::ConexaoLG(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ConexaoLG::~ConexaoLG() = default;

std::filesystem::path arquivoDasChavesDeHost() { return plataforma::pastaDeDados() / kArquivoDeChavesDeHost; }

std::string alvoSSH(const std::string& ip) {
  std::string porta = std::to_string(kPortaSSH);
  return ip.find(':') != std::string::npos ? "[" + ip + "]:" + porta : ip + ":" + porta;
}

std::chrono::milliseconds limiteDoEnvio(size_t bytes) {
  return std::chrono::minutes(1) + std::chrono::seconds(bytes / (256 * 1024));
}

Resultado<std::unique_ptr<ConexaoLG>> conectarLG(const std::string& ip, const Chave& chave, LimitesSSH limites) {
  auto fd = conectarTCP(ip, limites.TCP);
  if (!fd) return falha(erroDeConexao(fd.error().texto));
  auto estado = std::make_unique<ConexaoLG::Estado>();
  estado->sessao = ssh_new();
  if (!estado->sessao) {
    ::close(*fd);
    return falha(erroDeConexao("ssh: out of memory"));
  }
  estado->socket = *fd;
  ssh_session s = estado->sessao;
  long segundos = std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limites.Acesso).count()));
  int naoLer = 0;
  socket_t socketDaTV = *fd;
  // The user's and the system's ssh_config must not change how we reach a set.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &naoLer);
  ssh_options_set(s, SSH_OPTIONS_FD, &socketDaTV);
  ssh_options_set(s, SSH_OPTIONS_HOST, ip.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, kUsuarioSSH);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &segundos);
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kTrocasDeChave);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kChavesDeHost);
  ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kChavesDeHost);
  ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMACs);
  ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMACs);

  if (ssh_connect(s) != SSH_OK) return falha(erroDeConexao(ssh_get_error(s)));

  ssh_key doHost = nullptr;
  if (ssh_get_server_publickey(s, &doHost) != SSH_OK) return falha(erroDeConexao(ssh_get_error(s)));
  char* base64 = nullptr;
  int exportou = ssh_pki_export_pubkey_base64(doHost, &base64);
  std::string registro = std::string(ssh_key_type_to_char(ssh_key_type(doHost))) + " " + (base64 ? base64 : "");
  ssh_string_free_char(base64);
  ssh_key_free(doHost);
  if (exportou != SSH_OK) return falha(erroDeConexao("ssh: unreadable host key"));
  if (auto conferida = conferirChaveDeHost(ip, registro); !conferida)
    return falha(erroDeConexao(conferida.error().texto));

  int autenticacao = ssh_userauth_publickey(s, nullptr, chave->chave);
  // A server may list rsa-sha2 signatures among those it knows yet accept only SHA-1 ones, as
  // old sets configured like OpenSSH do: an RSA key refused with SHA-2 gets one try with ssh-rsa.
  if (autenticacao == SSH_AUTH_DENIED && ssh_key_type(chave->chave) == SSH_KEYTYPE_RSA) {
    ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, "ssh-rsa");
    autenticacao = ssh_userauth_publickey(s, nullptr, chave->chave);
  }
  if (autenticacao != SSH_AUTH_SUCCESS) {
    std::string detalhe = autenticacao == SSH_AUTH_ERROR ? ssh_get_error(s)
                                                          : "ssh: unable to authenticate, the set refused the key";
    return falha(erroDeConexao(detalhe));
  }
  return std::make_unique<ConexaoLG>(std::move(estado));
}

namespace {

Andamento executar(ConexaoLG::Estado& conexao, const Comando& pedido) {
  Andamento andamento;
  ssh_session s = conexao.sessao;
  ssh_channel canal = ssh_channel_new(s);
  if (!canal) {
    andamento.Abertura = falha(ssh_get_error(s));
    return andamento;
  }
  ssh_channel_callbacks_struct chamadas{};
  chamadas.userdata = &andamento.Canal;
  chamadas.channel_data_function = aoReceber;
  chamadas.channel_close_function = aoFechar;
  chamadas.channel_exit_status_function = aoTerminar;
  chamadas.channel_exit_signal_function = aoSinal;
  ssh_callbacks_init(&chamadas);
  auto encerrar = [&] {
    ssh_set_blocking(s, 1);
    if (!andamento.Canal.fechado && ssh_channel_is_open(canal)) {
      ssh_channel_send_eof(canal);
      ssh_channel_close(canal);
    }
    ssh_remove_channel_callbacks(canal, &chamadas);
    ssh_channel_free(canal);
  };
  if (ssh_channel_open_session(canal) != SSH_OK) {
    andamento.Abertura = falha(ssh_get_error(s));
    ssh_channel_free(canal);
    return andamento;
  }
  ssh_set_channel_callbacks(canal, &chamadas);
  if (ssh_channel_request_exec(canal, pedido.Texto.c_str()) != SSH_OK) {
    andamento.Abertura = falha(ssh_get_error(s));
    encerrar();
    return andamento;
  }
  std::string_view entrada = pedido.Entrada.value_or(std::string_view());
  bool eofEnviado = false;
  if (entrada.empty() && !pedido.ManterEntrada) {
    ssh_channel_send_eof(canal);
    eofEnviado = true;
  }

  ssh_set_blocking(s, 0);
  ssh_event evento = ssh_event_new();
  ssh_event_add_session(evento, s);
  auto fim = Relogio::now() + pedido.Limite;
  size_t enviado = 0;
  bool parou = false;
  std::optional<Relogio::time_point> graca;
  while (true) {
    if (enviado < entrada.size()) {
      int n = ssh_channel_write(canal, entrada.data() + enviado,
                                static_cast<uint32_t>(std::min<size_t>(entrada.size() - enviado, 64 * 1024)));
      if (n == SSH_ERROR) break;
      enviado += static_cast<size_t>(n);
    }
    if (enviado == entrada.size() && !eofEnviado && !pedido.ManterEntrada) {
      ssh_channel_send_eof(canal);
      eofEnviado = true;
    }
    if (!andamento.Canal.dados.empty()) {
      Leitura leitura = pedido.Consumir(andamento.Canal.dados, false);
      if (leitura == Leitura::Parar) {
        parou = true;
        break;
      }
      if (leitura == Leitura::Pouco && !graca) graca = std::min(fim, Relogio::now() + kGraca);
    }
    if (andamento.Canal.fechado) break;
    auto agora = Relogio::now();
    if (graca && agora >= *graca) {
      parou = true;
      break;
    }
    if (agora >= fim) {
      andamento.Esgotado = true;
      break;
    }
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(graca.value_or(fim) - agora).count();
    int espera = static_cast<int>(std::min<long long>(resta, enviado < entrada.size() ? 5 : 100));
    if (ssh_event_dopoll(evento, espera) == SSH_ERROR && ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) break;
  }
  ssh_event_remove_session(evento, s);
  ssh_event_free(evento);
  if (!parou && !andamento.Esgotado) pedido.Consumir(andamento.Canal.dados, true);
  encerrar();
  return andamento;
}

}  // namespace

Execucao rodarNaLG(ConexaoLG& conexao, const std::string& comando, std::optional<std::string_view> entrada,
                   std::chrono::milliseconds limite) {
  std::string saida;
  Comando pedido{.Texto = comando, .Entrada = entrada, .Limite = limite,
                 .Consumir = [&](std::string& dados, bool) {
                   // A set that talks without end must not fill our memory.
                   saida.append(dados, 0, std::min(dados.size(), kTetoDeSaida - std::min(kTetoDeSaida, saida.size())));
                   dados.clear();
                   return Leitura::Seguir;
                 }};
  auto andamento = executar(conexao.estado(), pedido);
  saida += andamento.Canal.dados;
  Execucao execucao{.Saida = std::string(aparar(saida))};
  if (!andamento.Abertura) execucao.Desfecho = std::unexpected(andamento.Abertura.error());
  else if (andamento.Esgotado)
    execucao.Desfecho = falha(formatar("o comando passou do limite de %lld segundos",
                                       static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(limite).count())));
  else execucao.Desfecho = desfecho(andamento.Canal);
  return execucao;
}

Resultado<> acompanharNaLG(ConexaoLG& conexao, const std::string& comando,
                           const std::function<Leitura(std::string_view linha)>& linha,
                           std::chrono::milliseconds limite, bool& esgotado) {
  bool parado = false, pouco = false;
  Comando pedido{.Texto = comando, .ManterEntrada = true, .Limite = limite,
                 .Consumir = [&](std::string& dados, bool fim) {
                   if (parado) {
                     dados.clear();
                     return Leitura::Parar;
                   }
                   size_t inicio = 0;
                   while (true) {
                     size_t nl = dados.find('\n', inicio);
                     if (nl == std::string::npos) break;
                     Leitura leitura = nl - inicio > kTetoDeLinha
                                           ? Leitura::Parar
                                           : linha(std::string_view(dados).substr(inicio, nl - inicio));
                     if (leitura == Leitura::Pouco) pouco = true;
                     if (leitura == Leitura::Parar) {
                       parado = true;
                       break;
                     }
                     inicio = nl + 1;
                   }
                   dados.erase(0, inicio);
                   // A line longer than the ceiling ends the reading, as a line scanner would.
                   if (!parado && dados.size() > kTetoDeLinha) parado = true;
                   if (!parado && fim && !dados.empty()) linha(dados);
                   if (parado || fim) dados.clear();
                   return parado ? Leitura::Parar : pouco ? Leitura::Pouco : Leitura::Seguir;
                 }};
  auto andamento = executar(conexao.estado(), pedido);
  esgotado = andamento.Esgotado;
  return andamento.Abertura;
}

}  // namespace qrv::lg
