#include "lg/chave.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apoio.h"
#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "tests/fakes/servidor_http.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lg = qrv::lg;

namespace {

constexpr const char* kSenha = "QWERTY";

// Keys made at test time with the same tools a set's key server is built with.
class Chaves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pasta_ = new qrv::teste::PastaTemporaria(); }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }

  static std::string caminho(const std::string& nome) { return (pasta_->caminho() / nome).string(); }

  static void rodar(const std::vector<std::string>& args) {
    auto r = qrv::processo::rodar(args, 60s);
    if (!r || r->Status != 0) throw std::runtime_error(args[0] + ": " + (r ? r->Texto : r.error().texto));
  }

  static std::string ler(const std::string& nome) {
    std::ifstream f(caminho(nome));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // A clear key of the algorithm made once, then the classic PEM form with the cipher.
  static std::string classica(const std::string& algoritmo, const std::string& cifra) {
    std::string clara = caminho("clara-" + algoritmo + ".pem");
    if (!fs::exists(clara)) {
      if (algoritmo == "rsa") rodar({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", clara});
      if (algoritmo == "ec") rodar({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", clara});
      if (algoritmo == "dsa") {
        rodar({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
               "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", caminho("dsa-param.pem")});
        rodar({"openssl", "genpkey", "-paramfile", caminho("dsa-param.pem"), "-out", clara});
      }
    }
    std::string nome = algoritmo + "-" + (cifra.empty() ? "clara" : cifra.substr(1)) + ".pem";
    std::vector<std::string> args = {"openssl", algoritmo, "-in", clara, "-out", caminho(nome),
                                     "-provider", "legacy", "-provider", "default"};
    if (algoritmo == "rsa") args.push_back("-traditional");
    if (!cifra.empty()) {
      args.push_back(cifra);
      args.insert(args.end(), {"-passout", std::string("pass:") + kSenha});
    }
    rodar(args);
    return ler(nome);
  }

  static std::string openssh(const std::string& tipo, const std::string& bits, const std::string& cifra,
                             const std::string& rodadas = "16", const std::string& senha = kSenha) {
    std::string nome = "ssh-" + tipo + bits + "-" + cifra + "-" + rodadas + (senha.empty() ? "-clara" : "");
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t", tipo, "-b", bits, "-N", senha, "-a", rodadas,
                                     "-C", "", "-f", caminho(nome)};
    if (!senha.empty()) args.insert(args.end(), {"-Z", cifra});
    fs::remove(caminho(nome));
    fs::remove(caminho(nome + ".pub"));
    rodar(args);
    return ler(nome);
  }

  // The same key with another bcrypt round count written in its container (ssh-keygen takes
  // seconds per thousand rounds, and a refusal must come before any decryption).
  static std::string comRodadas(const std::string& chave, uint32_t rodadas) {
    size_t inicio = chave.find('\n') + 1, fim = chave.find("-----END");
    std::string b64;
    for (char c : chave.substr(inicio, fim - inicio))
      if (c != '\n') b64 += c;
    std::string bin(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bin.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    bin.resize(static_cast<size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
    // magic(15) + "aes256-ctr"(4+10) + "bcrypt"(4+6) + options length(4) + salt(4+16), then the rounds.
    size_t pos = 15 + 14 + 10 + 4 + 20;
    for (int i = 0; i < 4; ++i) bin[pos + static_cast<size_t>(i)] = static_cast<char>((rodadas >> (24 - 8 * i)) & 0xFF);
    std::string saida(4 * ((bin.size() + 2) / 3) + 1, '\0');
    n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                        reinterpret_cast<const unsigned char*>(bin.data()), static_cast<int>(bin.size()));
    saida.resize(static_cast<size_t>(n));
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + saida + "\n-----END OPENSSH PRIVATE KEY-----\n";
  }

  static qrv::teste::PastaTemporaria* pasta_;
};
qrv::teste::PastaTemporaria* Chaves::pasta_ = nullptr;

TEST_F(Chaves, CadaFormatoAceitoAbreComASenhaCerta) {
  struct Caso {
    const char* nome;
    std::function<std::string()> chave;
  } casos[] = {
      {"RSA PKCS#1 DES-CBC", [] { return classica("rsa", "-des"); }},
      {"RSA PKCS#1 AES-192-CBC", [] { return classica("rsa", "-aes192"); }},
      {"EC SEC1 DES-EDE3-CBC", [] { return classica("ec", "-des3"); }},
      {"EC SEC1 AES-256-CBC", [] { return classica("ec", "-aes256"); }},
      {"DSA AES-128-CBC", [] { return classica("dsa", "-aes128"); }},
      {"DSA DES-CBC", [] { return classica("dsa", "-des"); }},
      {"OpenSSH RSA aes256-ctr", [] { return openssh("rsa", "1024", "aes256-ctr"); }},
      {"OpenSSH Ed25519 aes256-cbc", [] { return openssh("ed25519", "256", "aes256-cbc"); }},
      {"OpenSSH nistp256 aes256-ctr", [] { return openssh("ecdsa", "256", "aes256-ctr"); }},
      {"OpenSSH nistp384 aes256-cbc", [] { return openssh("ecdsa", "384", "aes256-cbc"); }},
      {"OpenSSH nistp521 aes256-ctr", [] { return openssh("ecdsa", "521", "aes256-ctr"); }},
      {"OpenSSH Ed25519 com 64 rodadas", [] { return openssh("ed25519", "256", "aes256-ctr", "64"); }},
  };
  for (const auto& caso : casos) {
    std::string corpo = caso.chave();
    auto aberta = lg::abrirChave(corpo, kSenha);
    EXPECT_TRUE(aberta) << caso.nome << ": " << aberta.error().texto;
    auto errada = lg::abrirChave(corpo, "QWERTZ");
    ASSERT_FALSE(errada) << caso.nome << ": opened with a wrong passphrase";
    EXPECT_EQ(errada.error().texto, lg::kErroSenha) << caso.nome;
  }
}

TEST_F(Chaves, RecusaOQueNaoEstaNaTabelaSemQuebrar) {
  std::string rsa = classica("rsa", "-aes128");
  struct Caso {
    const char* nome;
    std::function<std::string()> corpo;
  } casos[] = {
      {"RSA PKCS#1 sem senha", [] { return classica("rsa", ""); }},
      {"EC SEC1 sem senha", [] { return classica("ec", ""); }},
      {"DSA sem senha", [] { return classica("dsa", ""); }},
      {"OpenSSH sem senha", [] { return openssh("ed25519", "256", "none", "16", ""); }},
      {"OpenSSH chacha20-poly1305", [] { return openssh("ed25519", "256", "chacha20-poly1305@openssh.com"); }},
      {"OpenSSH aes128-ctr", [] { return openssh("rsa", "1024", "aes128-ctr"); }},
      // A real key, so that the right passphrase would open it: refused for its cost alone.
      {"OpenSSH bcrypt com 65 rodadas", [] { return openssh("ed25519", "256", "aes256-ctr", "65"); }},
      {"OpenSSH bcrypt com 2049 rodadas", [] { return comRodadas(openssh("ed25519", "256", "aes256-ctr"), 2049); }},
      {"PKCS#8 cifrada",
       [] {
         rodar({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", caminho("clara-rsa.pem"), "-out",
                caminho("pkcs8.pem"), "-passout", std::string("pass:") + kSenha});
         return ler("pkcs8.pem");
       }},
      {"pagina de erro", [] { return std::string("<html><body>404 Not Found</body></html>"); }},
      {"vazio", [] { return std::string(); }},
      {"bloco cortado", [rsa] { return rsa.substr(0, rsa.size() / 2); }},
      {"DEK-Info com cifra desconhecida",
       [rsa] {
         std::string s = rsa;
         s.replace(s.find("AES-128-CBC"), 11, "BF-CBC");
         return s;
       }},
      {"conteudo que nao e do tipo do bloco",
       [rsa] {
         std::string s = rsa;
         s.replace(s.find("RSA PRIVATE"), 3, "DSA");
         s.replace(s.find("END RSA") + 4, 3, "DSA");
         return s;
       }},
  };
  for (const auto& caso : casos) {
    std::string corpo = caso.corpo();
    for (const char* senha : {kSenha, "", "qualquer"}) {
      auto aberta = lg::abrirChave(corpo, senha);
      ASSERT_FALSE(aberta) << caso.nome << " opened with passphrase \"" << senha << "\"";
      EXPECT_EQ(aberta.error().texto, lg::kErroSenha) << caso.nome;
    }
  }
}

// DES-CBC lives in OpenSSL's legacy module. Without it (OPENSSL_MODULES naming an empty folder)
// the reader says so instead of blaming the passphrase; AES keys need no module.
TEST_F(Chaves, SemOModuloLegadoDizOQueFalta) {
  std::string des = caminho("rsa-des.pem"), aes = caminho("rsa-aes192.pem");
  classica("rsa", "-des");
  classica("rsa", "-aes192");
  qrv::teste::PastaTemporaria vazia;
  auto abrir = [&](const std::string& arquivo, const std::string& senha, bool semModulos) {
    std::map<std::string, std::string> ambiente;
    if (semModulos) ambiente["OPENSSL_MODULES"] = vazia.caminho().string();
    qrv::teste::Processo p({QRV_ABRIR_CHAVE, arquivo, senha}, ambiente);
    std::string linha = p.linha(30s).value_or("");
    p.esperarFim(30s);
    return linha;
  };
  const std::string semLegado = qrv::formatar(lg::kSemLegado, vazia.caminho().c_str());
  struct Caso {
    const char* nome;
    std::string arquivo, senha;
    bool semModulos;
    std::string esperado;
  } casos[] = {
      {"DES-CBC com o modulo", des, kSenha, false, "aberta"},
      {"DES-CBC com senha errada e o modulo", des, "QWERTZ", false, lg::kErroSenha},
      {"DES-CBC sem o modulo", des, kSenha, true, semLegado},
      {"DES-CBC sem o modulo nem a senha certa", des, "QWERTZ", true, semLegado},
      {"AES sem o modulo", aes, kSenha, true, "aberta"},
  };
  for (const auto& caso : casos) EXPECT_EQ(abrir(caso.arquivo, caso.senha, caso.semModulos), caso.esperado) << caso.nome;
}

// The bundle's own module folder, found from the running program's place in the bundle.
TEST(ModulosDoOpenSSL, SoDentroDeUmPacote) {
  qrv::teste::PastaTemporaria pasta;
  fs::path app = pasta.caminho() / "Quorvanos na TV.app";
  fs::create_directories(app / "Contents/MacOS");
  fs::path programa = app / "Contents/MacOS/quorvanos-tv";
  EXPECT_EQ(qrv::plataforma::modulosDoOpenSSL(programa), std::nullopt) << "no such folder yet";
  fs::create_directories(app / "Contents/Frameworks/ossl-modules");
  EXPECT_EQ(qrv::plataforma::modulosDoOpenSSL(programa), app / "Contents/Frameworks/ossl-modules");
  EXPECT_EQ(qrv::plataforma::modulosDoOpenSSL(pasta.caminho() / "build/shell/quorvanos-tv"), std::nullopt);
  EXPECT_EQ(qrv::plataforma::modulosDoOpenSSL(app / "Contents/quorvanos-tv"), std::nullopt);
  auto rodando = qrv::plataforma::executavel();
  ASSERT_TRUE(rodando);
  EXPECT_EQ(qrv::plataforma::modulosDoOpenSSL(*rodando), std::nullopt) << "the test program is in no bundle";
}

TEST(Senha, MaiusculasEmTodoUnicode) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  } casos[] = {{"qwerty", "QWERTY"}, {"aBc1-z", "ABC1-Z"}, {"ção", "ÇÃO"}, {"ωψ", "ΩΨ"}, {"\xff" "a", "\xff" "A"}};
  for (const auto& caso : casos) EXPECT_EQ(lg::senhaEmMaiusculas(caso.entrada), caso.esperado) << caso.entrada;
}

// The key server of a set on 127.0.0.60, and none on 127.0.0.61.
TEST_F(Chaves, ServidorDeChaveDaTV) {
  std::string chave = openssh("ed25519", "256", "aes256-ctr");
  qrv::fakes::ServidorHTTPFalso tv("127.0.0.60", lg::kPortaChave);
  auto texto = [](int status, std::string corpo, std::chrono::milliseconds atraso = 0ms) {
    auto r = qrv::fakes::respostaTexto(status, std::move(corpo));
    r.Atraso = atraso;
    return r;
  };
  struct Caso {
    const char* nome;
    const char* ip;
    qrv::fakes::respostaFalsa resposta;
    const char* senha;
    const char* erro;  // nullptr: opens
  } casos[] = {
      {"senha certa", "127.0.0.60", texto(200, chave), "QWERTY", nullptr},
      {"senha em minusculas", "127.0.0.60", texto(200, chave), "qwerty", nullptr},
      {"senha errada", "127.0.0.60", texto(200, chave), "qwertz", lg::kErroSenha},
      {"erro com pagina HTML", "127.0.0.60", texto(500, "<html>Internal error</html>"), "QWERTY", lg::kErroSenha},
      {"chave depois de 64 KiB", "127.0.0.60", texto(200, std::string(lg::kTetoChave, '\n') + chave), "QWERTY",
       lg::kErroSenha},
      {"chave logo antes de 64 KiB", "127.0.0.60",
       texto(200, std::string(lg::kTetoChave - chave.size(), '\n') + chave), "QWERTY", nullptr},
      {"servidor de chave desligado", "127.0.0.61", texto(200, chave), "QWERTY", lg::kErroServidorDeChave},
      {"TV que nao responde", "127.0.0.60", texto(200, chave, 3s), "QWERTY", lg::kErroServidorDeChave},
  };
  for (auto& caso : casos) {
    tv.rota("GET", "/webos_rsa", caso.resposta);
    auto antes = std::chrono::steady_clock::now();
    auto aberta = lg::chaveDaLG(caso.ip, caso.senha, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 2500ms) << caso.nome;
    if (!caso.erro) {
      EXPECT_TRUE(aberta) << caso.nome << ": " << aberta.error().texto;
    } else {
      ASSERT_FALSE(aberta) << caso.nome;
      EXPECT_EQ(aberta.error().texto, caso.erro) << caso.nome;
    }
  }
}

}  // namespace
