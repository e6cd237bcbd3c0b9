#include "lg/ssh.h"

#include <fcntl.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/progresso.h"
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
// The host-key algorithms in order of preference, each with the key type it signs with.
constexpr std::pair<const char*, const char*> kChavesDeHost[] = {
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"rsa-sha2-512", "ssh-rsa"},
    {"rsa-sha2-256", "ssh-rsa"},
    {"ssh-rsa", "ssh-rsa"},
};
constexpr const char* kMACs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1";

std::string erroDeConexao(const std::string& detalhe) { return formatar(kErroConexao, detalhe.c_str()); }

// The algorithms of the recorded key's type first: a set that has since gained a key of a type we
// prefer still shows the one we know.
std::string preferenciaDeChavesDeHost(const std::string& tipoRegistrado) {
  std::string primeiro, resto;
  for (const auto& [algoritmo, tipo] : kChavesDeHost) {
    std::string& lista = tipoRegistrado == tipo ? primeiro : resto;
    if (!lista.empty()) lista += ',';
    lista += algoritmo;
  }
  return primeiro.empty() ? resto : primeiro + "," + resto;
}

// The signatures a key may make: those of every host-key type, and for a DSA key "ssh-dss" after
// them (OpenSSH accepts it only when configured to, as an old set's SSH service may be).
std::string assinaturasAceitas(ssh_key chave) {
  std::string lista = preferenciaDeChavesDeHost("");
  if (ssh_key_type(chave) == SSH_KEYTYPE_DSS) lista += ",ssh-dss";
  return lista;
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
  size_t noticias = 0;  // callbacks seen: anything the set sent on this channel
  bool fechado = false;
  std::optional<int> status;
  std::optional<std::string> sinal;
  std::string motivo;
};

int aoReceber(ssh_session, ssh_channel, void* dados, uint32_t tamanho, int, void* usuario) {
  auto* estado = static_cast<EstadoDoCanal*>(usuario);
  estado->dados.append(static_cast<const char*>(dados), tamanho);
  ++estado->noticias;
  return static_cast<int>(tamanho);
}
void aoFechar(ssh_session, ssh_channel, void* usuario) {
  auto* estado = static_cast<EstadoDoCanal*>(usuario);
  estado->fechado = true;
  ++estado->noticias;
}
void aoTerminar(ssh_session, ssh_channel, int status, void* usuario) {
  auto* estado = static_cast<EstadoDoCanal*>(usuario);
  estado->status = status;
  ++estado->noticias;
}
void aoSinal(ssh_session, ssh_channel, const char* sinal, int, const char* motivo, const char*, void* usuario) {
  auto* estado = static_cast<EstadoDoCanal*>(usuario);
  ++estado->noticias;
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
  // Declared first, so closed last: libssh does not close a socket it was handed (SSH_OPTIONS_FD),
  // not even in ssh_free.
  tcp::Conexao soquete;
  ssh_session sessao = nullptr;
  LimitesSSH limites;
  std::optional<Erro> queda;
  ~Estado() {
    if (sessao) {
      // The goodbye is sent without waiting: a set that stopped answering must not hold us.
      ssh_set_blocking(sessao, 0);
      ssh_disconnect(sessao);
      ssh_free(sessao);
    }
  }
};

ConexaoLG::ConexaoLG(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ConexaoLG::~ConexaoLG() = default;
const std::optional<Erro>& ConexaoLG::queda() const { return estado_->queda; }

bool assinaComDSA() {
  // libssh drops the algorithms it was built without from the option, and refuses a list left empty.
  static const bool assina = [] {
    ssh_session s = ssh_new();
    bool aceita = s && ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, "ssh-dss") == SSH_OK;
    ssh_free(s);
    return aceita;
  }();
  return assina;
}

std::string alvoSSH(const std::string& ip) {
  std::string porta = std::to_string(kPortaSSH);
  return ip.find(':') != std::string::npos ? "[" + ip + "]:" + porta : ip + ":" + porta;
}

std::chrono::milliseconds limiteDoEnvio(size_t bytes) {
  return std::chrono::minutes(1) + std::chrono::seconds(bytes / (256 * 1024));
}

Resultado<std::unique_ptr<ConexaoLG>> conectarLG(const std::string& ip, const Chave& chave, LimitesSSH limites) {
  if (ssh_key_type(chave->chave) == SSH_KEYTYPE_DSS && !assinaComDSA()) return falha(kDSASemSuporte);
  auto conexao = tcp::conectar(ip, kPortaSSH, limites.TCP);
  if (!conexao) {
    std::string detalhe = "dial tcp " + alvoSSH(ip) + ": " + conexao.error().texto;
    const std::string& motivo = conexao.error().texto;
    if (motivo == erroDoSistema(ECONNREFUSED)) return falha(formatar(kConexaoRecusada, ip.c_str(), detalhe.c_str()));
    for (int codigo : {ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN})
      if (motivo == erroDoSistema(codigo)) return falha(formatar(kSemResposta, ip.c_str(), detalhe.c_str()));
    return falha(erroDeConexao(detalhe));
  }
  // libssh's own connect leaves its socket non-blocking and waits in poll; a blocking one would
  // let a write to a set that stopped answering hang for as long as TCP keeps trying.
  int fd = conexao->descritor();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  // Every command opens a channel with a few small packets; with Nagle's algorithm each waits for
  // the set's delayed acknowledgement (about 40 ms). libssh sets this only on sockets it opens.
  int semEspera = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &semEspera, sizeof semEspera);
  auto estado = std::make_unique<ConexaoLG::Estado>();
  estado->soquete = std::move(*conexao);
  estado->limites = limites;
  estado->sessao = ssh_new();
  if (!estado->sessao) return falha(erroDeConexao("ssh: out of memory"));
  ssh_session s = estado->sessao;
  long segundos = std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limites.Acesso).count()));
  int naoLer = 0;
  socket_t socketDaTV = fd;
  auto registrada = chaveDeHostRegistrada(ip);
  if (!registrada) return std::unexpected(registrada.error());
  std::string chavesDeHost = preferenciaDeChavesDeHost(tipoDoRegistro(*registrada));
  std::string assinaturas = assinaturasAceitas(chave->chave);
  // The user's and the system's ssh_config must not change how we reach a set.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &naoLer);
  ssh_options_set(s, SSH_OPTIONS_FD, &socketDaTV);
  ssh_options_set(s, SSH_OPTIONS_HOST, ip.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, kUsuarioSSH);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &segundos);
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kTrocasDeChave);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, chavesDeHost.c_str());
  ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, assinaturas.c_str());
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
  // A changed key is no question of developer mode: its own message says what happened.
  if (auto conferida = conferirChaveDeHost(ip, registro, *registrada); !conferida) return std::unexpected(conferida.error());

  int autenticacao = ssh_userauth_publickey(s, nullptr, chave->chave);
  // A server may list rsa-sha2 signatures among those it knows yet accept only SHA-1 ones, as
  // old sets configured like OpenSSH do: an RSA key refused with SHA-2 gets one try with ssh-rsa.
  if (autenticacao == SSH_AUTH_DENIED && ssh_key_type(chave->chave) == SSH_KEYTYPE_RSA) {
    ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, "ssh-rsa");
    autenticacao = ssh_userauth_publickey(s, nullptr, chave->chave);
  }
  if (autenticacao != SSH_AUTH_SUCCESS) {
    if (autenticacao == SSH_AUTH_ERROR) return falha(erroDeConexao(ssh_get_error(s)));
    return falha(formatar(kChaveRecusada, "ssh: unable to authenticate, the set refused the key"));
  }
  return std::make_unique<ConexaoLG>(std::move(estado));
}

namespace {

// The connection itself is gone: the set closed or reset it, or libssh gave up on it.
bool caiu(ssh_session s) { return !ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)); }

// Records the fall once. libssh's error says why only when libssh itself saw the connection go;
// a silence we detected leaves an older, unrelated error there.
void marcarQueda(ConexaoLG::Estado& conexao) {
  if (conexao.queda) return;
  std::string detalhe = caiu(conexao.sessao) ? std::string(aparar(ssh_get_error(conexao.sessao))) : "";
  conexao.queda = Erro{detalhe.empty() ? std::string(kParouDeResponder)
                                       : std::string(kParouDeResponder) + " (" + detalhe + ")"};
}

// Repeats a non-blocking libssh step that answers SSH_AGAIN until it is done, the connection
// falls or `limite` passes; SSH_AGAIN then means the set did not answer in time.
int aguardar(ssh_session s, ssh_event evento, std::chrono::milliseconds limite, const std::function<int()>& passo) {
  auto prazo = Relogio::now() + limite;
  while (true) {
    int r = passo();
    if (r != SSH_AGAIN || caiu(s)) return r;
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    if (resta <= 0) return SSH_AGAIN;
    ssh_event_dopoll(evento, static_cast<int>(std::min<long long>(resta, 100)));
  }
}

// Asks the set to answer while a command runs: a channel request with a reply wanted, which every
// SSH server answers (a refusal is an answer too). Any news from the set counts as well: output,
// the command's ending, or input it took in.
class Sonda {
 public:
  Sonda(ssh_channel canal, std::chrono::milliseconds silencio) : canal_(canal), silencio_(silencio) {}
  void noticia() { ultima_ = Relogio::now(); }
  // False once the set stayed silent for `silencio` after a request sent after `silencio` of
  // silence.
  bool viva() {
    auto agora = Relogio::now();
    // Takes in the reply when it came: the request is no longer pending then.
    if (pendente_ && pedir() != SSH_AGAIN) {
      pendente_ = false;
      ultima_ = agora;
    }
    if (!pendente_ && agora - ultima_ >= silencio_) {
      if (pedir() == SSH_AGAIN) {
        pendente_ = true;
        enviadaEm_ = agora;
      } else {
        ultima_ = agora;
      }
    }
    return !(pendente_ && ultima_ < enviadaEm_ && agora - enviadaEm_ >= silencio_);
  }

 private:
  int pedir() { return ssh_channel_request_env(canal_, "QRV_SONDA", "1"); }
  ssh_channel canal_;
  std::chrono::milliseconds silencio_;
  Relogio::time_point ultima_ = Relogio::now(), enviadaEm_;
  bool pendente_ = false;
};

Andamento executar(ConexaoLG::Estado& conexao, const Comando& pedido) {
  Andamento andamento;
  if (conexao.queda) {
    andamento.Abertura = std::unexpected(*conexao.queda);
    return andamento;
  }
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
  // Every wait below is ours, in poll with a deadline; libssh is never left blocking on a set
  // that stopped answering.
  ssh_set_blocking(s, 0);
  ssh_event evento = ssh_event_new();
  ssh_event_add_session(evento, s);
  bool aberto = false;
  auto encerrar = [&] {
    // Ending the session waits for the set only while the connection stands.
    if (aberto && !conexao.queda && !andamento.Canal.fechado && ssh_channel_is_open(canal)) {
      ssh_channel_send_eof(canal);
      ssh_channel_close(canal);
      ssh_blocking_flush(s, static_cast<int>(conexao.limites.Acesso.count()));
    }
    ssh_remove_channel_callbacks(canal, &chamadas);
    ssh_channel_free(canal);
    ssh_event_remove_session(evento, s);
    ssh_event_free(evento);
    ssh_set_blocking(s, 1);
  };
  auto recusado = [&](int r) {
    // No answer in time, or no connection any more: a fall. An answer that refuses: its text.
    if (r == SSH_AGAIN || caiu(s)) {
      marcarQueda(conexao);
      andamento.Abertura = std::unexpected(*conexao.queda);
    } else {
      andamento.Abertura = falha(ssh_get_error(s));
    }
    encerrar();
    return andamento;
  };
  if (int r = aguardar(s, evento, conexao.limites.Acesso, [&] { return ssh_channel_open_session(canal); }); r != SSH_OK)
    return recusado(r);
  aberto = true;
  ssh_set_channel_callbacks(canal, &chamadas);
  const char* texto = pedido.Texto.c_str();
  if (int r = aguardar(s, evento, conexao.limites.Acesso, [&] { return ssh_channel_request_exec(canal, texto); });
      r != SSH_OK)
    return recusado(r);
  std::string_view entrada = pedido.Entrada.value_or(std::string_view());
  bool eofEnviado = false;
  if (entrada.empty() && !pedido.ManterEntrada) {
    ssh_channel_send_eof(canal);
    eofEnviado = true;
  }

  auto fim = Relogio::now() + pedido.Limite;
  size_t enviado = 0;
  bool parou = false;
  std::optional<Relogio::time_point> graca;
  Sonda sonda(canal, conexao.limites.Silencio);
  size_t noticias = 0;
  bool calada = false;
  while (true) {
    if (enviado < entrada.size()) {
      int n = ssh_channel_write(canal, entrada.data() + enviado,
                                static_cast<uint32_t>(std::min<size_t>(entrada.size() - enviado, 64 * 1024)));
      if (n == SSH_ERROR) break;
      if (n > 0) sonda.noticia();
      enviado += static_cast<size_t>(n);
      if (n > 0) progresso::transferido(enviado, entrada.size());
    }
    if (enviado == entrada.size() && !eofEnviado && !pedido.ManterEntrada) {
      ssh_channel_send_eof(canal);
      eofEnviado = true;
    }
    if (andamento.Canal.noticias != noticias) {
      noticias = andamento.Canal.noticias;
      sonda.noticia();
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
    if (caiu(s)) break;
    if (!sonda.viva()) {
      calada = true;
      break;
    }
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
    ssh_event_dopoll(evento, espera);
  }
  if (caiu(s) || calada) marcarQueda(conexao);
  if (!parou && !andamento.Esgotado) pedido.Consumir(andamento.Canal.dados, true);
  if (conexao.queda) andamento.Abertura = std::unexpected(*conexao.queda);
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
  // A fall is the outcome even when the command's own ending was seen half-way.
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
