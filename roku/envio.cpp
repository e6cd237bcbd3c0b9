#include "roku/envio.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>

#include "base/http.h"
#include "base/texto.h"
#include "roku/controle.h"

namespace qrv::roku {

namespace {

constexpr const char* kNaoAbriu = "a TV não abriu o instalador (porta 80): o modo desenvolvedor está ligado?";
constexpr const char* kSenhaNaoConfere =
    "a senha não confere: use a senha que você criou na tela do modo desenvolvedor da TV";
constexpr const char* kTVRespondeu = "a TV respondeu %ld";
constexpr std::string_view kEnviado = "enviado";

std::string emHex(const unsigned char* bytes, size_t tamanho) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string saida;
  saida.reserve(tamanho * 2);
  for (size_t i = 0; i < tamanho; ++i) {
    saida += kDigitos[bytes[i] >> 4];
    saida += kDigitos[bytes[i] & 0x0f];
  }
  return saida;
}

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
  if (EVP_Digest(texto.data(), texto.size(), resumo.data(), &tamanho, EVP_md5(), nullptr) != 1) return {};
  return emHex(resumo.data(), tamanho);
}

std::string hexAleatorio(size_t bytes) {
  std::string cru(bytes, '\0');
  auto* dados = reinterpret_cast<unsigned char*>(cru.data());
  if (RAND_bytes(dados, static_cast<int>(bytes)) != 1) {
    // OpenSSL's generator failed to seed; the kernel's source is the same quality. getentropy
    // exists on Linux and macOS alike and gives at most 256 bytes a call.
    size_t lidos = 0;
    while (lidos < bytes) {
      size_t parte = std::min<size_t>(bytes - lidos, 256);
      if (::getentropy(dados + lidos, parte) != 0) break;
      lidos += parte;
    }
    if (lidos < bytes) {
      std::random_device dispositivo;
      for (size_t i = lidos; i < bytes; ++i) dados[i] = static_cast<unsigned char>(dispositivo());
    }
  }
  return emHex(dados, bytes);
}

desafioDigest lerDesafio(std::string_view desafio) {
  static const RE2 realm("realm=\"([^\"]*)\""), nonce("nonce=\"([^\"]*)\""), qop("qop=\"([^\"]*)\""),
      opaque("opaque=\"([^\"]*)\"");
  return {.Realm = parametro(desafio, realm), .Nonce = parametro(desafio, nonce), .Qop = parametro(desafio, qop),
          .Opaque = parametro(desafio, opaque)};
}

std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha) {
  return digestRoku(desafio, metodo, caminho, senha, hexAleatorio(8));
}

std::string digestRoku(std::string_view desafio, std::string_view metodo, std::string_view caminho,
                       std::string_view senha, std::string_view cnonce) {
  const desafioDigest d = lerDesafio(desafio);
  const std::string ha1 = md5hex(std::string(kUsuarioRoku) + ":" + d.Realm + ":" + std::string(senha));
  const std::string ha2 = md5hex(std::string(metodo) + ":" + std::string(caminho));
  std::string resposta, cauda;
  if (!d.Qop.empty()) {
    // Whatever the set offers, "auth" is answered: the upload's body is never hashed.
    resposta = md5hex(ha1 + ":" + d.Nonce + ":00000001:" + std::string(cnonce) + ":auth:" + ha2);
    cauda = ", qop=auth, nc=00000001, cnonce=\"" + std::string(cnonce) + "\"";
  } else {
    resposta = md5hex(ha1 + ":" + d.Nonce + ":" + ha2);
  }
  if (!d.Opaque.empty()) cauda += ", opaque=\"" + d.Opaque + "\"";
  return "Digest username=\"" + std::string(kUsuarioRoku) + "\", realm=\"" + d.Realm + "\", nonce=\"" + d.Nonce +
         "\", uri=\"" + std::string(caminho) + "\", response=\"" + resposta + "\"" + cauda;
}

formulario montarFormulario(std::string_view pacote, const std::function<std::string()>& fronteira) {
  std::string limite = fronteira();
  // A boundary that occurs in the package would cut it short; a random one almost never does.
  while (pacote.find("--" + limite) != std::string_view::npos) limite = fronteira();
  const std::string abre = "--" + limite + "\r\n";
  formulario f;
  f.Tipo = "multipart/form-data; boundary=" + limite;
  f.Corpo.reserve(pacote.size() + 512);
  f.Corpo += abre;
  f.Corpo += "Content-Disposition: form-data; name=\"mysubmit\"\r\n\r\nReplace\r\n";
  f.Corpo += abre;
  f.Corpo += "Content-Disposition: form-data; name=\"archive\"; filename=\"" + std::string(kNomeDoPacote) + "\"\r\n";
  f.Corpo += "Content-Type: application/octet-stream\r\n\r\n";
  f.Corpo += pacote;
  f.Corpo += "\r\n--" + limite + "--\r\n";
  return f;
}

Resultado<respostaDoInstalador> julgarResposta(long status, const std::vector<mensagemDoInstalador>& mensagens) {
  if (mensagens.empty()) {
    if (status == 200) return respostaDoInstalador{.Texto = std::string(kEnviado), .Recusa = {}};
    return falha(formatar(kTVRespondeu, status));
  }
  respostaDoInstalador r;
  for (const auto& m : mensagens) {
    if (!r.Texto.empty()) r.Texto += ' ';
    r.Texto += m.Texto;
    const std::string baixa = minusculas(m.Texto);
    bool recusa = m.Erro || baixa.find("failure") != std::string::npos || baixa.find("error") != std::string::npos ||
                  baixa.find("failed") != std::string::npos;
    if (recusa && r.Recusa.empty()) r.Recusa = m.Texto;
  }
  return r;
}

Resultado<respostaDoInstalador> enviarZipRoku(const std::string& ip, const std::string& senha, std::string_view pacote,
                                              std::chrono::milliseconds limite) {
  if (!enderecoValido(ip)) return falha("endereço inválido: " + ip);
  auto postarFormulario = [&](const std::string& autorizacao) {
    const formulario f = montarFormulario(pacote);
    http::Pedido pedido;
    pedido.Endereco = "http://" + ip + std::string(kCaminhoInstalador);
    pedido.Limite = limite;
    pedido.Teto = kTetoPagina;
    pedido.SeguirRedirecionamentos = false;
    // An empty Expect keeps curl from waiting for a "100 Continue" the set's server may never send.
    pedido.Extras = {{"Content-Type", f.Tipo}, {"Expect", ""}};
    if (!autorizacao.empty()) pedido.Extras.emplace_back("Authorization", autorizacao);
    return http::postar(pedido, f.Corpo);
  };

  auto resposta = postarFormulario({});
  if (!resposta) return falha(kNaoAbriu);
  if (resposta->Status == 401) {
    const std::string desafio = resposta->cabecalho("WWW-Authenticate");
    resposta = postarFormulario(digestRoku(desafio, "POST", kCaminhoInstalador, senha));
    if (!resposta) return std::unexpected(resposta.error());
  }
  if (resposta->Status == 401) return falha(kSenhaNaoConfere);
  return julgarResposta(resposta->Status, mensagensDaPagina(resposta->Corpo));
}

}  // namespace qrv::roku
