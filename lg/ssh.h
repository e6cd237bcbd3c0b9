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

inline constexpr const char* kErroConexao = "a TV não aceitou a conexão: o Modo Desenvolvedor está ligado? (%s)";
inline constexpr const char* kSemStatus = "wait: remote command exited without exit status or exit signal";

// The recorded host keys: one line per set address, "address key-type base64".
inline constexpr const char* kArquivoDeChavesDeHost = "tvs-lg-conhecidas";
std::filesystem::path arquivoDasChavesDeHost();

struct LimitesSSH {
  std::chrono::milliseconds TCP = kLimiteTCP;
  std::chrono::milliseconds Acesso = kLimiteAcesso;
};

class ConexaoLG {
 public:
  struct Estado;
  explicit ConexaoLG(std::unique_ptr<Estado> estado);
  ~ConexaoLG();
  ConexaoLG(const ConexaoLG&) = delete;
  ConexaoLG& operator=(const ConexaoLG&) = delete;
  Estado& estado() { return *estado_; }

 private:
  std::unique_ptr<Estado> estado_;
};

// "ip:9922", or "[ip]:9922" for an address with a colon.
std::string alvoSSH(const std::string& ip);

// Connects as "prisoner" with the key alone, checking the set's host key against the one
// recorded for this address (recording it the first time). The error is the whole connection
// message.
Resultado<std::unique_ptr<ConexaoLG>> conectarLG(const std::string& ip, const Chave& chave, LimitesSSH limites = {});

// A command's output (stdout and stderr together, trimmed) and its outcome.
struct Execucao {
  std::string Saida;
  Resultado<> Desfecho;
};

// Output kept from one command; the rest is read and dropped.
inline constexpr size_t kTetoDeSaida = 1024 * 1024;

// Runs one command in a session of its own. With `entrada` the command reads exactly those
// bytes; without, its input ends at once. A command that outlives `limite` is cut off with an
// error.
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
