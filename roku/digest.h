#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// HTTP Digest access authentication (RFC 2617, MD5) as the Roku developer installer asks for it,
// always for the user "rokudev". Pure functions; safe from any thread.
namespace qrv::roku {

inline constexpr std::string_view kUsuarioRoku = "rokudev";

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

}  // namespace qrv::roku
