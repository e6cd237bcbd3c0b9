#include "lg/chave.h"

#include <locale.h>
// Apple's libc declares locale_t and the *_l functions there; glibc dropped the header.
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <wctype.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/http.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "lg/chave_interna.h"

namespace qrv::lg {

namespace {

// Each bcrypt round costs about 10 ms of a core, and a key that does not open is tried once more
// with the passphrase in capitals: any set answering on the key port could otherwise make every
// install burn a minute. ssh-keygen writes 16 rounds (24 from OpenSSH 9.4); 64 leaves room for a
// key made with a larger -a and costs at most about 1.3 s per install.
constexpr int kRodadasMaximas = 64;

struct BlocoPEM {
  std::string Tipo;
  std::string Texto;  // from BEGIN to the end of the END line
  std::vector<std::pair<std::string, std::string>> Cabecalhos;
  std::string Base64;
};

std::optional<BlocoPEM> acharBloco(std::string_view corpo) {
  constexpr std::string_view kInicio = "-----BEGIN ";
  size_t inicio = corpo.find(kInicio);
  if (inicio == std::string_view::npos) return std::nullopt;
  size_t fimTipo = corpo.find("-----", inicio + kInicio.size());
  size_t linha = corpo.find('\n', inicio);
  if (fimTipo == std::string_view::npos || linha == std::string_view::npos || fimTipo > linha) return std::nullopt;
  BlocoPEM bloco;
  bloco.Tipo = std::string(corpo.substr(inicio + kInicio.size(), fimTipo - inicio - kInicio.size()));
  std::string fim = "-----END " + bloco.Tipo + "-----";
  size_t posFim = corpo.find(fim, linha);
  if (posFim == std::string_view::npos) return std::nullopt;
  bloco.Texto = std::string(corpo.substr(inicio, posFim + fim.size() - inicio)) + "\n";
  std::string_view miolo = corpo.substr(linha + 1, posFim - linha - 1);
  // Classic PEM headers ("Proc-Type: ...") come first and end at a blank line.
  bool cabecalhos = miolo.find(':') != std::string_view::npos;
  while (!miolo.empty()) {
    size_t nl = miolo.find('\n');
    std::string_view l = aparar(miolo.substr(0, nl));
    miolo = nl == std::string_view::npos ? std::string_view() : miolo.substr(nl + 1);
    if (cabecalhos) {
      if (l.empty()) {
        cabecalhos = false;
        continue;
      }
      size_t dois = l.find(':');
      if (dois != std::string_view::npos) {
        bloco.Cabecalhos.emplace_back(std::string(aparar(l.substr(0, dois))), std::string(aparar(l.substr(dois + 1))));
        continue;
      }
      cabecalhos = false;
    }
    bloco.Base64 += l;
  }
  return bloco;
}

std::optional<std::string> deBase64(std::string_view texto) {
  std::string limpo;
  for (char c : texto)
    if (!std::isspace(static_cast<unsigned char>(c))) limpo += c;
  if (limpo.empty() || limpo.size() % 4 != 0) return std::nullopt;
  std::string saida(limpo.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                          reinterpret_cast<const unsigned char*>(limpo.data()), static_cast<int>(limpo.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (limpo.ends_with("==")) pad = 2;
  else if (limpo.ends_with("=")) pad = 1;
  saida.resize(static_cast<size_t>(n) - pad);
  return saida;
}

// The clear key in base64, 64 characters a line, written in place: the text is never grown, so no
// copy of it is left behind in freed memory. The caller wipes the result.
std::string emBase64(std::string_view bytes) {
  size_t tamanho = 4 * ((bytes.size() + 2) / 3);
  std::string corrido(tamanho + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(corrido.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  std::string comQuebras;
  comQuebras.reserve(tamanho + tamanho / 64 + 1);
  for (size_t i = 0; i < tamanho; i += 64) {
    comQuebras.append(corrido, i, std::min<size_t>(64, tamanho - i));
    comQuebras.push_back('\n');
  }
  OPENSSL_cleanse(corrido.data(), corrido.size());
  return comQuebras;
}

std::optional<std::string> deHex(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  std::string saida;
  for (size_t i = 0; i < texto.size(); i += 2) {
    auto valor = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int a = valor(texto[i]), b = valor(texto[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    saida += static_cast<char>(a * 16 + b);
  }
  return saida;
}

// OpenSSL 3 keeps DES in its legacy provider; a context of our own loads it without changing
// what libcurl and libssh see in the default one. Usually the provider is a module loaded at run
// time: in the Homebrew-based app bundle it lies in the bundle, not where the libcrypto it was
// copied from looks. A libcrypto built with no-module (scripts/app-macos) holds it inside, and
// loading it by name finds it there whatever the search path says.
struct ContextoComLegado {
  OSSL_LIB_CTX* contexto = nullptr;
  bool legado = false;
  std::string pasta;  // where the modules were looked for
};

const ContextoComLegado& contextoComLegado() {
  static const ContextoComLegado contexto = [] {
    ContextoComLegado c;
    c.contexto = OSSL_LIB_CTX_new();
    if (!c.contexto) return c;
    std::optional<std::filesystem::path> doPacote;
    if (auto programa = plataforma::executavel()) doPacote = plataforma::modulosDoOpenSSL(*programa);
    if (doPacote) {
      OSSL_PROVIDER_set_default_search_path(c.contexto, doPacote->c_str());
      c.pasta = doPacote->string();
    } else if (const char* ambiente = std::getenv("OPENSSL_MODULES"); ambiente && *ambiente) {
      c.pasta = ambiente;
    } else {
      c.pasta = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
    }
    OSSL_PROVIDER_load(c.contexto, "default");
    c.legado = OSSL_PROVIDER_load(c.contexto, "legacy") != nullptr;
    return c;
  }();
  return contexto;
}

const char* nomeDaCifra(std::string_view dek) {
  for (const char* nome : {"DES-CBC", "DES-EDE3-CBC", "AES-128-CBC", "AES-192-CBC", "AES-256-CBC"})
    if (dek == nome) return nome;
  return nullptr;
}

// Classic PEM encryption: key = EVP_BytesToKey(MD5, salt = first 8 IV bytes, one round). Every
// failure is kErroSenha but one: a DES-CBC key without the legacy provider, which no passphrase
// would open.
Resultado<std::string> decifrarClassico(const BlocoPEM& bloco, std::string_view senha, int tipo) {
  std::string procType, dekInfo;
  for (const auto& [nome, valor] : bloco.Cabecalhos) {
    if (nome == "Proc-Type") procType = valor;
    if (nome == "DEK-Info") dekInfo = valor;
  }
  if (procType.find("ENCRYPTED") == std::string::npos) return falha(kErroSenha);  // unprotected keys are refused
  size_t virgula = dekInfo.find(',');
  if (virgula == std::string::npos) return falha(kErroSenha);
  const char* nome = nomeDaCifra(aparar(std::string_view(dekInfo).substr(0, virgula)));
  auto iv = deHex(aparar(std::string_view(dekInfo).substr(virgula + 1)));
  auto cifrado = deBase64(bloco.Base64);
  const auto& comLegado = contextoComLegado();
  OSSL_LIB_CTX* contexto = comLegado.contexto;
  if (!nome || !iv || !cifrado || !contexto) return falha(kErroSenha);
  if (std::string_view(nome) == "DES-CBC" && !comLegado.legado) return falha(formatar(kSemLegado, comLegado.pasta.c_str()));

  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cifra(EVP_CIPHER_fetch(contexto, nome, nullptr),
                                                                 EVP_CIPHER_free);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md5(EVP_MD_fetch(contexto, "MD5", nullptr), EVP_MD_free);
  if (!cifra || !md5 || iv->size() != static_cast<size_t>(EVP_CIPHER_get_iv_length(cifra.get())) || iv->size() < 8)
    return falha(kErroSenha);
  unsigned char chave[EVP_MAX_KEY_LENGTH];
  if (EVP_BytesToKey(cifra.get(), md5.get(), reinterpret_cast<const unsigned char*>(iv->data()),
                     reinterpret_cast<const unsigned char*>(senha.data()), static_cast<int>(senha.size()), 1, chave,
                     nullptr) <= 0)
    return falha(kErroSenha);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string claro(cifrado->size() + EVP_MAX_BLOCK_LENGTH, '\0');
  int n1 = 0, n2 = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex2(ctx.get(), cifra.get(), chave, reinterpret_cast<const unsigned char*>(iv->data()),
                                nullptr) > 0 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()), &n1,
                              reinterpret_cast<const unsigned char*>(cifrado->data()),
                              static_cast<int>(cifrado->size())) > 0 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(claro.data()) + n1, &n2) > 0;
  OPENSSL_cleanse(chave, sizeof chave);
  if (!ok) {
    OPENSSL_cleanse(claro.data(), claro.size());
    return falha(kErroSenha);
  }
  claro.resize(static_cast<size_t>(n1 + n2));
  // A wrong passphrase often passes the padding check; the contents must parse as the block's type.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(claro.data());
  EVP_PKEY* chavePrivada = d2i_PrivateKey_ex(tipo, nullptr, &p, static_cast<long>(claro.size()), contexto, nullptr);
  bool inteira = chavePrivada && p == reinterpret_cast<const unsigned char*>(claro.data()) + claro.size();
  EVP_PKEY_free(chavePrivada);
  if (!inteira) {
    OPENSSL_cleanse(claro.data(), claro.size());
    return falha(kErroSenha);
  }
  return claro;
}

// Reads the OpenSSH container's plain fields; only bcrypt with few rounds and the two AES-256
// ciphers may reach libssh (it also opens other ciphers, and crashes on chacha20-poly1305).
class Leitor {
 public:
  explicit Leitor(std::string_view dados) : dados_(dados) {}
  std::optional<uint32_t> u32() {
    if (dados_.size() < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(dados_[i]);
    dados_.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> texto() {
    auto n = u32();
    if (!n || *n > dados_.size()) return std::nullopt;
    auto t = dados_.substr(0, *n);
    dados_.remove_prefix(*n);
    return t;
  }

 private:
  std::string_view dados_;
};

bool openSSHAceito(const BlocoPEM& bloco) {
  if (!bloco.Cabecalhos.empty()) return false;
  auto dados = deBase64(bloco.Base64);
  constexpr std::string_view kMagica("openssh-key-v1\0", 15);
  if (!dados || !std::string_view(*dados).starts_with(kMagica)) return false;
  Leitor leitor(std::string_view(*dados).substr(kMagica.size()));
  auto cifra = leitor.texto(), kdf = leitor.texto(), opcoes = leitor.texto();
  auto quantas = leitor.u32();
  auto publica = leitor.texto();
  if (!cifra || !kdf || !opcoes || !quantas || !publica || *quantas != 1) return false;
  if (*cifra != "aes256-ctr" && *cifra != "aes256-cbc") return false;
  if (*kdf != "bcrypt") return false;
  Leitor leitorDeOpcoes(*opcoes);
  auto sal = leitorDeOpcoes.texto();
  auto rodadas = leitorDeOpcoes.u32();
  if (!sal || !rodadas || *rodadas == 0 || *rodadas > kRodadasMaximas) return false;
  Leitor leitorDaPublica(*publica);
  auto tipo = leitorDaPublica.texto();
  return tipo && (*tipo == "ssh-rsa" || *tipo == "ssh-ed25519" || *tipo == "ecdsa-sha2-nistp256" ||
                  *tipo == "ecdsa-sha2-nistp384" || *tipo == "ecdsa-sha2-nistp521");
}

Resultado<Chave> importar(const std::string& texto, const char* senha) {
  auto aberta = std::make_shared<ChaveAberta>();
  if (ssh_pki_import_privkey_base64(texto.c_str(), senha, nullptr, nullptr, &aberta->chave) != SSH_OK ||
      !aberta->chave)
    return falha(kErroSenha);
  return Chave(std::move(aberta));
}

}  // namespace

Resultado<Chave> abrirChave(std::string_view corpo, std::string_view senha) {
  auto bloco = acharBloco(corpo);
  if (!bloco) return falha(kErroSenha);
  int tipo = EVP_PKEY_NONE;
  if (bloco->Tipo == "RSA PRIVATE KEY") tipo = EVP_PKEY_RSA;
  else if (bloco->Tipo == "EC PRIVATE KEY") tipo = EVP_PKEY_EC;
  else if (bloco->Tipo == "DSA PRIVATE KEY") tipo = EVP_PKEY_DSA;

  if (tipo != EVP_PKEY_NONE) {
    auto claro = decifrarClassico(*bloco, senha, tipo);
    if (!claro) return std::unexpected(claro.error());
    std::string base64 = emBase64(*claro);
    OPENSSL_cleanse(claro->data(), claro->size());
    // Joined in a text sized beforehand: growing it would leave copies of the key in freed memory.
    const std::string inicio = "-----BEGIN " + bloco->Tipo + "-----\n", fim = "-----END " + bloco->Tipo + "-----\n";
    std::string texto;
    texto.reserve(inicio.size() + base64.size() + fim.size());
    texto.append(inicio).append(base64).append(fim);
    OPENSSL_cleanse(base64.data(), base64.size());
    auto chave = importar(texto, nullptr);
    OPENSSL_cleanse(texto.data(), texto.size());
    return chave;
  }
  if (bloco->Tipo == "OPENSSH PRIVATE KEY" && openSSHAceito(*bloco)) {
    std::string frase(senha);
    auto chave = importar(bloco->Texto, frase.c_str());
    OPENSSL_cleanse(frase.data(), frase.size());
    return chave;
  }
  return falha(kErroSenha);
}

std::string senhaEmMaiusculas(std::string_view senha) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // A passphrase is a secret: sized once (upper case takes at most 4 bytes a character), so no
  // growing leaves a copy behind.
  std::string saida;
  saida.reserve(senha.size() * 4);
  size_t i = 0;
  while (i < senha.size()) {
    unsigned char c = static_cast<unsigned char>(senha[i]);
    int extras = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extras < 0 || i + static_cast<size_t>(extras) >= senha.size()) {
      saida += senha[i++];  // not UTF-8: left as it is
      continue;
    }
    uint32_t ponto = extras == 0 ? c : c & (0x3F >> extras);
    bool valido = true;
    for (int k = 1; k <= extras; ++k) {
      unsigned char seguinte = static_cast<unsigned char>(senha[i + static_cast<size_t>(k)]);
      if ((seguinte & 0xC0) != 0x80) valido = false;
      ponto = (ponto << 6) | (seguinte & 0x3F);
    }
    if (!valido) {
      saida += senha[i++];
      continue;
    }
    uint32_t maiuscula = utf8 ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(ponto), utf8))
                              : (ponto < 0x80 ? static_cast<uint32_t>(std::toupper(static_cast<int>(ponto))) : ponto);
    if (maiuscula < 0x80) {
      saida += static_cast<char>(maiuscula);
    } else if (maiuscula < 0x800) {
      saida += static_cast<char>(0xC0 | (maiuscula >> 6));
      saida += static_cast<char>(0x80 | (maiuscula & 0x3F));
    } else if (maiuscula < 0x10000) {
      saida += static_cast<char>(0xE0 | (maiuscula >> 12));
      saida += static_cast<char>(0x80 | ((maiuscula >> 6) & 0x3F));
      saida += static_cast<char>(0x80 | (maiuscula & 0x3F));
    } else {
      saida += static_cast<char>(0xF0 | (maiuscula >> 18));
      saida += static_cast<char>(0x80 | ((maiuscula >> 12) & 0x3F));
      saida += static_cast<char>(0x80 | ((maiuscula >> 6) & 0x3F));
      saida += static_cast<char>(0x80 | (maiuscula & 0x3F));
    }
    i += static_cast<size_t>(extras) + 1;
  }
  return saida;
}

Resultado<Chave> chaveDaLG(const std::string& ip, const std::string& senha, std::chrono::milliseconds limite) {
  std::string endereco = "http://" + ip + ":" + std::to_string(kPortaChave) + "/webos_rsa";
  // The status is not looked at: whatever the set answers is taken as the key.
  auto resposta = http::obter({.Endereco = endereco, .Limite = limite, .Teto = kTetoChave,
                               .SeguirRedirecionamentos = false});
  if (!resposta) return falha(kErroServidorDeChave);
  auto chave = abrirChave(resposta->Corpo, senha);
  std::string maiuscula = senhaEmMaiusculas(senha);
  // Only a passphrase refusal is worth the second form: a missing cipher module stays missing.
  if (!chave && chave.error().texto == kErroSenha && maiuscula != senha) chave = abrirChave(resposta->Corpo, maiuscula);
  OPENSSL_cleanse(maiuscula.data(), maiuscula.size());
  OPENSSL_cleanse(resposta->Corpo.data(), resposta->Corpo.size());
  return chave;
}

}  // namespace qrv::lg
