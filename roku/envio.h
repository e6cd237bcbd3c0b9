#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"

// Uploading a package to a Roku's developer installer (port 80, HTTP Digest as "rokudev") and
// reading its answer page. Stateless; safe from any thread.
namespace qrv::roku {

inline constexpr std::chrono::milliseconds kLimiteEnvio = std::chrono::seconds(180);
inline constexpr size_t kTetoPagina = 512 * 1024;
inline constexpr std::string_view kUsuarioRoku = "rokudev";
inline constexpr std::string_view kCaminhoInstalador = "/plugin_install";
inline constexpr std::string_view kNomeDoPacote = "quorvanos-na-tv-roku.zip";

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5hex(std::string_view texto);

// The four parameters read from a WWW-Authenticate challenge; a missing or unquoted one is empty.
struct desafioDigest {
  std::string Realm, Nonce, Qop, Opaque;
};
desafioDigest lerDesafio(std::string_view desafio);

// The Authorization value for the challenge, with a fresh cnonce from the system's cryptographic
// source. The password enters only the hash.
std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha);
// The same with a given cnonce.
std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha, std::string_view cnonce);

// n random bytes from the system's cryptographic source, in lower-case hexadecimal.
std::string hexAleatorio(size_t bytes);

// A multipart/form-data upload: "mysubmit" = "Replace", then the package as "archive".
struct formulario {
  std::string Tipo;  // "multipart/form-data; boundary=..."
  std::string Corpo;
};
// `fronteira` draws candidate boundaries until one does not occur in the package.
formulario montarFormulario(std::string_view pacote,
                            const std::function<std::string()>& fronteira = [] { return "QuorvanosTV" + hexAleatorio(16); });

// One message of the installer's answer page, in page order. `Erro` marks a message whose JSON
// entry has type "error".
struct mensagemDoInstalador {
  std::string Texto;
  bool Erro = false;
};
// Reads every message of the page: red font elements and single-quoted texts beginning with
// "Install ", "Identical" or "Application Received", and the "messages" of JSON.parse('...')
// documents. Junk yields no message.
std::vector<mensagemDoInstalador> mensagensDaPagina(std::string_view pagina);

// What the installer made of the upload.
struct respostaDoInstalador {
  std::string Texto;   // the messages joined with a space, or "enviado" when the page had none
  std::string Recusa;  // the first message that refuses the install; empty when none does
};
// From the page's messages and the final status: the messages' verdict, else "enviado" for 200,
// else the error "a TV respondeu %d".
Resultado<respostaDoInstalador> julgarResposta(long status, const std::vector<mensagemDoInstalador>& mensagens);

// POST the package to http://<ip>/plugin_install, answering a Digest challenge with the password.
Resultado<respostaDoInstalador> enviarZipRoku(const std::string& ip, const std::string& senha, std::string_view pacote,
                                              std::chrono::milliseconds limite = kLimiteEnvio);

}  // namespace qrv::roku
