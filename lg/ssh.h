#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "lg/chave.h"
#include "lg/chaves_de_host.h"

// The SSH command channel to an LG set in developer mode: one connection per install call, one
// session per command. A connection is used by one thread at a time (libssh sessions are not
// thread-safe); it is closed when dropped.
namespace qrv::lg {

inline constexpr int kPortaSSH = 9922;
inline constexpr const char* kUsuarioSSH = "prisoner";
inline constexpr std::chrono::milliseconds kLimiteTCP = std::chrono::seconds(10);
// Handshake and authentication; a set that stalls there must not hold a task for ever.
inline constexpr std::chrono::milliseconds kLimiteAcesso = std::chrono::seconds(30);
// Every command but the upload and the install.
inline constexpr std::chrono::milliseconds kLimiteComando = std::chrono::seconds(60);

// A set that has said nothing for this long while a command runs is asked to answer (a request
// every SSH server replies to); one that stays silent as long again has stopped answering.
inline constexpr std::chrono::milliseconds kSilencio = std::chrono::seconds(15);

inline constexpr const char* kErroConexao = "a TV não aceitou a conexão: o Modo Desenvolvedor está ligado? (%s)";
// The commonest ways in which a connection fails, each with what to do; the raw text follows in
// parentheses for a support call.
inline constexpr const char* kConexaoRecusada =
    "a TV em %s recusou a conexão: abra o app Developer Mode na TV, confira se o Dev Mode Status está ligado e se "
    "este é o endereço dela, e tente de novo (%s)";
inline constexpr const char* kSemResposta =
    "a TV em %s não respondeu: confira se ela está ligada e na mesma rede deste computador, e se este é o endereço "
    "dela (%s)";
inline constexpr const char* kChaveRecusada =
    "a TV recusou a chave de acesso que ela mesma entregou: desligue e ligue o Dev Mode Status no app Developer Mode "
    "(ou reinicie a TV) e tente de novo (%s)";
inline constexpr const char* kSemStatus = "wait: remote command exited without exit status or exit signal";
// The connection fell during a command: the set closed it, reset it, or stopped answering. The
// session's own error follows in parentheses when it has one.
inline constexpr const char* kParouDeResponder =
    "a TV parou de responder: confira se ela continua ligada e na mesma rede e tente de novo";
// A set may hand out a classic PEM DSA key; the libssh we run on may not sign with DSA (Debian's
// 0.10.6 does not). Said plainly instead of a refusal.
inline constexpr const char* kDSASemSuporte =
    "a TV entregou uma chave do tipo DSA, que este instalador não consegue usar (a biblioteca de SSH dele não assina "
    "com DSA). Reinstale o app Developer Mode na TV para ela gerar outra chave e tente de novo";

// Whether the libssh we run on signs with DSA keys ("ssh-dss").
bool assinaComDSA();

struct LimitesSSH {
  std::chrono::milliseconds TCP = kLimiteTCP;
  std::chrono::milliseconds Acesso = kLimiteAcesso;
  std::chrono::milliseconds Silencio = kSilencio;
};

class ConexaoLG {
 public:
  struct Estado;
  explicit ConexaoLG(std::unique_ptr<Estado> estado);
  ~ConexaoLG();
  ConexaoLG(const ConexaoLG&) = delete;
  ConexaoLG& operator=(const ConexaoLG&) = delete;
  Estado& estado() { return *estado_; }
  // Set once the connection fell (kParouDeResponder): every later command returns it at once.
  const std::optional<Erro>& queda() const;

 private:
  std::unique_ptr<Estado> estado_;
};

// "ip:9922", or "[ip]:9922" for an address with a colon.
std::string alvoSSH(const std::string& ip);

// Connects as "prisoner" with the key alone, checking the set's host key against the one
// recorded for this address (recording it the first time), whose type is offered first. The error
// is the whole connection message, or kChaveMudou alone.
Resultado<std::unique_ptr<ConexaoLG>> conectarLG(const std::string& ip, const Chave& chave, LimitesSSH limites = {});

// A command's output (stdout and stderr together, trimmed) and its outcome.
struct Execucao {
  std::string Saida;
  Resultado<> Desfecho;
};

// Output kept from one command (the install service's answers included); the rest is read and
// dropped, so a set that talks for ever cannot fill our memory.
inline constexpr size_t kTetoDeSaida = 1024 * 1024;

// Runs one command in a session of its own. With `entrada` the command reads exactly those
// bytes; without, its input ends at once. A command that outlives `limite` is cut off with an
// error. When the connection falls the outcome is kParouDeResponder (see ConexaoLG::queda).
Execucao rodarNaLG(ConexaoLG& conexao, const std::string& comando,
                   std::optional<std::string_view> entrada = std::nullopt,
                   std::chrono::milliseconds limite = kLimiteComando);

// The upload's limit: a minute plus one second for every 256 KiB.
std::chrono::milliseconds limiteDoEnvio(size_t bytes);

// Runs a command whose input stays open and empty until the call returns, handing each output
// line (without its newline) to `linha`, which answers whether to go on reading. Returns when
// `linha` stops, the output ends, a line passes kTetoDeLinha (reading stops) or `limite` passes
// (then `esgotado` is set). `Pouco` reads on for at most kGraca more, then stops as `Parar` does.
// Before returning it ends the input, then closes the session.
inline constexpr size_t kTetoDeLinha = 64 * 1024;
inline constexpr std::chrono::milliseconds kGraca = std::chrono::seconds(2);
enum class Leitura { Seguir, Parar, Pouco };
Resultado<> acompanharNaLG(ConexaoLG& conexao, const std::string& comando,
                           const std::function<Leitura(std::string_view linha)>& linha,
                           std::chrono::milliseconds limite, bool& esgotado);

}  // namespace qrv::lg
