#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/erro.h"

// The developer-mode key an LG set hands out on its key server, opened with the passphrase the
// set shows on screen.
namespace qrv::lg {

inline constexpr std::chrono::milliseconds kLimiteChave = std::chrono::seconds(6);
inline constexpr size_t kTetoChave = 64 * 1024;
inline constexpr int kPortaChave = 9991;

inline constexpr const char* kErroServidorDeChave =
    "a TV não entregou a chave: abra o app Developer Mode na TV e ligue o Key Server";
inline constexpr const char* kErroSenha =
    "a senha não confere: use as 6 letras que aparecem no app Developer Mode da TV";
// A key in DES-CBC, which OpenSSL 3 opens only with its "legacy" module, and the module is not
// there: no passphrase would help, so this is said instead of kErroSenha. %s: where it was looked for.
inline constexpr const char* kSemLegado =
    "não consegui abrir a chave da TV: ela usa a cifra DES-CBC, que o OpenSSL só abre com o módulo \"legacy\", e esse "
    "módulo não foi encontrado em %s. Reinstale o instalador";

// An opened private key, ready for SSH public-key authentication. Lives in memory only.
struct ChaveAberta;
using Chave = std::shared_ptr<const ChaveAberta>;

// Fetches http://<ip>:9991/webos_rsa and opens it with the passphrase as given, then in upper case.
Resultado<Chave> chaveDaLG(const std::string& ip, const std::string& senha,
                           std::chrono::milliseconds limite = kLimiteChave);

// Opens a key body with one passphrase. Only passphrase-protected keys of the accepted
// containers, key-derivation functions and ciphers open; everything else is kErroSenha, but a
// DES-CBC key when OpenSSL's legacy module is missing (kSemLegado).
Resultado<Chave> abrirChave(std::string_view corpo, std::string_view senha);

// The passphrase with every letter in upper case (UTF-8, whole Unicode range).
std::string senhaEmMaiusculas(std::string_view senha);

}  // namespace qrv::lg
