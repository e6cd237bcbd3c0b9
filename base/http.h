#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.h"

// HTTP client on libcurl. Every call is one exchange with a fresh client, bounded by one total
// time limit that covers connecting, the headers and the whole body. Redirects are followed and
// the final answer's status is the one reported; TLS certificates are verified. Only http and
// https are spoken, also after a redirect. Safe to call from any thread.
namespace qrv::http {

using ListaDeCabecalhos = std::vector<std::pair<std::string, std::string>>;

struct Pedido {
  std::string Endereco;
  std::chrono::milliseconds Limite{std::chrono::seconds(30)};
  // Bytes of body kept at most; the exchange stops there and what was read counts as the body.
  size_t Teto = std::numeric_limits<size_t>::max();
  ListaDeCabecalhos Extras;
  bool SeguirRedirecionamentos = true;
  // A PEM bundle of certificate authorities to trust instead of the system's (tests, staging).
  std::string ArquivoCA;
  // When set, told how far the exchange has gone, at least once a second while it runs: the bytes
  // sent of the body while there is one to send, else the bytes received of the answer's body
  // (total 0 when its size is not announced). Called on the calling thread.
  std::function<void(std::uint64_t feito, std::uint64_t total)> Progresso;
  // When set, asked at least once a second while the exchange runs (on the calling thread); true
  // stops it, and the call fails.
  std::function<bool()> Parar;
};

struct Resposta {
  long Status = 0;
  ListaDeCabecalhos Cabecalhos;  // of the final answer, in arrival order
  std::string Corpo;
  // Why the body broke off before its end (time limit, dropped connection), as the user's sentence
  // of base/textos_do_sistema.h; empty when whole. Reaching the Teto is not a break.
  std::string Interrupcao;

  // First value of the named header, names compared without regard to case; empty if absent.
  std::string cabecalho(std::string_view nome) const;
};

// GET. A transport failure (no answer, TLS, time limit before the body) is an error with the
// user's sentence for it (base/textos_do_sistema.h). A failure while the body is being read keeps
// what was read and still answers.
Resultado<Resposta> obter(const Pedido& pedido);

// Why an exchange got no answer, for callers whose message depends on it.
enum class MotivoDaFalha {
  Nenhum,
  SemConexao,     // the connection was refused or could not be made
  TempoEsgotado,  // the time limit passed before an answer
  Outro,
};

// POST with the given body and the pedido's extra headers. `motivo`, when given, tells why an
// error is one.
Resultado<Resposta> postar(const Pedido& pedido, std::string_view corpo, MotivoDaFalha* motivo = nullptr);

// One part of a multipart/form-data body (RFC 7578): a text field, or a file.
struct ParteDoFormulario {
  std::string Nome;
  std::string Valor;                // a text field's value
  std::filesystem::path Arquivo;    // when not empty, the part is this file, read while it is sent
  std::string NomeDoArquivo;        // the file part's filename
  std::string Tipo;                 // the file part's Content-Type
};

// POST of a multipart/form-data body that libcurl builds from the parts, in their order, with a
// random boundary of its own. A file part is read from disk as it is sent, never held whole in
// memory, and is read again if the request is sent again. `motivo`, when given, tells why an
// error is one.
Resultado<Resposta> postarFormulario(const Pedido& pedido, const std::vector<ParteDoFormulario>& partes,
                                     MotivoDaFalha* motivo = nullptr);

// GET streamed to the caller, for bodies that must not be held in memory. The body is read in
// pieces of up to 512 KiB (not libcurl's default 16 KiB), so a large one costs few reads and writes.
// `inicio` runs once, when the final answer's headers have arrived and before any body byte (also
// for an empty body); an error from it stops the exchange. `pedaco` receives the body piece by piece;
// an error from it stops the exchange. The result is the status, or the first error: the
// callbacks' own, else the transport's. `respondeu` tells the caller whether `inicio` ran, so it
// can tell "no answer at all" from "the answer broke off".
struct Fluxo {
  std::function<Resultado<>(long status)> inicio;
  std::function<Resultado<>(std::string_view pedaco)> pedaco;
};
Resultado<long> obterEmFluxo(const Pedido& pedido, const Fluxo& fluxo, bool* respondeu = nullptr);

}  // namespace qrv::http
