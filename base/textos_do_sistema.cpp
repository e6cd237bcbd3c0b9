/*
 * Turns errno values and libcurl result codes into the user's sentences. Each function is a switch
 * that groups codes with the same remedy under one constant; codes outside the switch fall to a
 * general sentence that carries the raw text. Constants with a %s are templates and must go
 * through formatar with exactly one string, while the others are returned as they stand. Nothing
 * is stored between calls.
 */
#include "base/textos_do_sistema.h"

#include <curl/curl.h>

#include <cerrno>

#include "base/texto.h"

namespace qrv {

namespace {

constexpr const char* kDiscoCheio = "o disco do computador está cheio: libere espaço e tente de novo";
constexpr const char* kSemPermissao =
    "o sistema não deu permissão para usar um arquivo ou pasta do instalador: confira as permissões da pasta "
    "de dados do instalador e tente de novo";
constexpr const char* kNaoEPasta =
    "um arquivo comum está no lugar de uma pasta do instalador: apague ou renomeie esse arquivo e tente de "
    "novo";
constexpr const char* kSoLeitura =
    "o disco onde o instalador guarda seus arquivos está só para leitura: libere a gravação nele e tente de "
    "novo";
constexpr const char* kNaoExiste = "um arquivo ou pasta do instalador sumiu enquanto era usado: tente de novo";
constexpr const char* kMuitosAbertos =
    "o sistema chegou ao limite de arquivos abertos: feche outros programas e tente de novo";
constexpr const char* kSemMemoria = "falta memória no computador: feche outros programas e tente de novo";
constexpr const char* kErroDoDisco =
    "o disco deu erro ao ler ou gravar: confira o disco (ou o pen drive) e tente de novo";
// The %s takes the platform's own wording of the error; it is the only template among the errno
// sentences.
constexpr const char* kOutroDoSistema = "o sistema recusou a operação (%s): tente de novo";

constexpr const char* kDemorou =
    "a conexão demorou demais e foi encerrada: confira a internet e tente de novo";
constexpr const char* kCaiu = "a conexão caiu no meio da transferência: confira a internet e tente de novo";
constexpr const char* kNomeNaoAchado =
    "não achei o servidor na rede (o nome não foi encontrado): confira se o computador está na internet e "
    "tente de novo";
constexpr const char* kRecusada = "o servidor recusou a conexão: tente de novo em alguns minutos";
constexpr const char* kSemCaminho =
    "não consegui chegar ao servidor: confira a internet e tente de novo";
// The raw reason stays in this sentence because many different TLS causes share it, from a bad
// certificate to a failed handshake.
constexpr const char* kSegura =
    "a conexão segura com o servidor falhou (%s): confira se a data e a hora do computador estão certas e "
    "se a rede não bloqueia a conexão";
constexpr const char* kEnderecoRuim = "o endereço não pode ser usado (%s)";
constexpr const char* kOutraDaTransferencia = "a transferência falhou (%s): tente de novo";

}  // namespace

std::string explicarErroDoSistema(int codigo) {
  switch (codigo) {
    // A full disk and a used-up quota have the same remedy for the user, to free space, so they
    // share a sentence.
    case ENOSPC:
    case EDQUOT: return kDiscoCheio;
    case EACCES:
    case EPERM: return kSemPermissao;
    case ENOTDIR: return kNaoEPasta;
    case EROFS: return kSoLeitura;
    case ENOENT: return kNaoExiste;
    case EMFILE:
    case ENFILE: return kMuitosAbertos;
    case ENOMEM: return kSemMemoria;
    case EIO: return kErroDoDisco;
    default: return formatar(kOutroDoSistema, erroDoSistema(codigo).c_str());
  }
}

// errno is read at the moment of the call, so call this straight after the failure, before another
// call can change it.
std::string explicarErroDoSistema() { return explicarErroDoSistema(errno); }

std::string explicarFalhaDaTransferencia(int codigoDaTransferencia, std::string_view detalhe, int erroDaConexao) {
  auto codigo = static_cast<CURLcode>(codigoDaTransferencia);
  // The error buffer's text wins because it is more specific; when it is blank, libcurl's general
  // text for the code stands in. The result is copied to a string because a view need not end in
  // NUL, and formatar needs a C string.
  std::string bruto(aparar(detalhe).empty() ? std::string_view(curl_easy_strerror(codigo)) : aparar(detalhe));
  switch (codigo) {
    case CURLE_OPERATION_TIMEDOUT: return kDemorou;
    // These codes all mean that an exchange already under way broke off, including HTTP/2 framing
    // and stream errors, so the advice is the same.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return kCaiu;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kNomeNaoAchado;
    // libcurl gives one code for every failed connect, so the errno decides: ECONNREFUSED means
    // the machine answered and refused, while any other value, including 0 for unknown, is told as
    // a server out of reach.
    case CURLE_COULDNT_CONNECT: return erroDaConexao == ECONNREFUSED ? kRecusada : kSemCaminho;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return formatar(kSegura, bruto.c_str());
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return formatar(kEnderecoRuim, bruto.c_str());
    default: return formatar(kOutraDaTransferencia, bruto.c_str());
  }
}

}  // namespace qrv
