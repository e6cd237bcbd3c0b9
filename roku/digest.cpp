/*
 * Builds the Authorization value that answers a Digest challenge. Regular expressions pick the
 * parameters out of the challenge, one MD5 covers user, realm and password, another covers method
 * and path, and a third binds both to the nonce. The form without a cnonce draws a random one and
 * hands over to the other, whose result depends on its arguments alone.
 */
#include "roku/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>

#include "base/texto.h"

namespace qrv::roku {

namespace {

// The value of name="value"; empty when absent or not in double quotes.
std::string parametro(std::string_view desafio, const RE2& padrao) {
  std::string valor;
  RE2::PartialMatch(desafio, padrao, &valor);
  return valor;
}

}  // namespace

std::string md5hex(std::string_view texto) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> resumo{};
  unsigned int tamanho = 0;
  // MD5 fills 16 bytes of the larger buffer, and tamanho limits the conversion to those; a failed
  // digest gives an empty text.
  if (EVP_Digest(texto.data(), texto.size(), resumo.data(), &tamanho, EVP_md5(), nullptr) != 1) return {};
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(resumo.data()), tamanho));
}

std::string hexAleatorio(size_t bytes) {
  std::string cru(bytes, '\0');
  auto* dados = reinterpret_cast<unsigned char*>(cru.data());
  if (RAND_bytes(dados, static_cast<int>(bytes)) != 1) {
    // OpenSSL's generator failed to seed; the kernel's source is the same quality. getentropy
    // exists on Linux and macOS alike and gives at most 256 bytes a call.
    size_t lidos = 0;
    while (lidos < bytes) {
      // getentropy fills a request whole or fails, so lidos counts finished parts only: 300 bytes
      // take two rounds, 256 and 44.
      size_t parte = std::min<size_t>(bytes - lidos, 256);
      if (::getentropy(dados + lidos, parte) != 0) break;
      lidos += parte;
    }
    if (lidos < bytes) {
      std::random_device dispositivo;
      // Only the bytes still missing are drawn here, each from the low byte of one value.
      for (size_t i = lidos; i < bytes; ++i) dados[i] = static_cast<unsigned char>(dispositivo());
    }
  }
  return hexadecimal(cru);
}

desafioDigest lerDesafio(std::string_view desafio) {
  static const RE2 realm("realm=\"([^\"]*)\""), nonce("nonce=\"([^\"]*)\""), qop("qop=\"([^\"]*)\""),
      opaque("opaque=\"([^\"]*)\"");
  return {.Realm = parametro(desafio, realm), .Nonce = parametro(desafio, nonce), .Qop = parametro(desafio, qop),
          .Opaque = parametro(desafio, opaque)};
}

std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha) {
  // Eight bytes give a cnonce of 16 digits.
  return digestRoku(desafio, metodo, caminho, senha, hexAleatorio(8));
}

std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha, std::string_view cnonce) {
  const desafioDigest d = lerDesafio(desafio);
  const std::string ha1 = md5hex(std::string(kUsuarioRoku) + ":" + d.Realm + ":" + std::string(senha));
  const std::string ha2 = md5hex(std::string(metodo) + ":" + std::string(caminho));
  std::string resposta, cauda;
  // With a qop the counter and cnonce enter the hash, so the header must repeat exactly the same
  // values. The counter can stay at 1 because the upload asks for a challenge again before each
  // send.
  if (!d.Qop.empty()) {
    // Whatever the set offers, "auth" is answered: the upload's body is never hashed.
    resposta = md5hex(ha1 + ":" + d.Nonce + ":00000001:" + std::string(cnonce) + ":auth:" + ha2);
    cauda = ", qop=auth, nc=00000001, cnonce=\"" + std::string(cnonce) + "\"";
  } else {
    resposta = md5hex(ha1 + ":" + d.Nonce + ":" + ha2);
  }
  // The set's opaque goes back unchanged, and only if it sent one.
  if (!d.Opaque.empty()) cauda += ", opaque=\"" + d.Opaque + "\"";
  return "Digest username=\"" + std::string(kUsuarioRoku) + "\", realm=\"" + d.Realm + "\", nonce=\"" + d.Nonce +
         "\", uri=\"" + std::string(caminho) + "\", response=\"" + resposta + "\"" + cauda;
}

}  // namespace qrv::roku
