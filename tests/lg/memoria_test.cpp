// No copy of the opened key is left in memory the key reader gives back: every block our code
// frees through operator delete is searched for a piece of the clear key while a key is opened.
// Blocks freed by libssh and OpenSSL (malloc/free) are theirs to wipe.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "apoio.h"
#include "base/processo.h"
#include "lg/chave.h"

namespace {

struct Agulha {
  const char* dados = nullptr;
  size_t tamanho = 0;
};
constexpr int kAgulhas = 2;
Agulha agulhas[kAgulhas];
std::atomic<bool> procurando = false;
std::atomic<int> achadas = 0;

void examinar(void* bloco, size_t tamanho) {
  if (!procurando || !bloco) return;
  for (const auto& agulha : agulhas)
    if (agulha.dados && ::memmem(bloco, tamanho, agulha.dados, agulha.tamanho)) ++achadas;
}

}  // namespace

void* operator new(std::size_t tamanho) {
  if (void* p = std::malloc(tamanho ? tamanho : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t tamanho) { return ::operator new(tamanho); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t tamanho) noexcept {
  examinar(p, tamanho);
  std::free(p);
}
void operator delete[](void* p, std::size_t tamanho) noexcept {
  examinar(p, tamanho);
  std::free(p);
}

namespace {

using namespace std::chrono_literals;

std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(MemoriaDaChave, NenhumaCopiaDaChaveClaraFicaNaMemoriaDevolvida) {
  qrv::teste::PastaTemporaria pasta;
  auto p = [&](const char* nome) { return (pasta.caminho() / nome).string(); };
  auto rodar = [](std::vector<std::string> args) {
    auto r = qrv::processo::rodar(args, 60s);
    ASSERT_TRUE(r && r->Status == 0) << args[0] << ": " << (r ? r->Texto : r.error().texto);
  };
  rodar({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", p("bruta.pem")});
  rodar({"openssl", "rsa", "-in", p("bruta.pem"), "-traditional", "-out", p("clara.pem")});
  rodar({"openssl", "rsa", "-in", p("bruta.pem"), "-traditional", "-des", "-passout", "pass:QWERTY", "-out",
         p("cifrada.pem"), "-provider", "legacy", "-provider", "default"});
  std::string clara = ler(p("clara.pem")), cifrada = ler(p("cifrada.pem"));
  // A piece of the clear key's base64, from inside one line, as the reader writes it for libssh;
  // and a piece of its bytes.
  size_t linha = clara.find('\n', clara.find('\n') + 1) + 1;
  const std::string base64 = clara.substr(linha + 16, 32);
  std::string corpo;
  for (size_t i = clara.find('\n') + 1; i < clara.find("-----END"); ++i)
    if (clara[i] != '\n') corpo += clara[i];
  std::string der(corpo.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()), reinterpret_cast<const unsigned char*>(corpo.data()),
                          static_cast<int>(corpo.size()));
  ASSERT_GT(n, 600);
  const std::string bytes = der.substr(400, 24);
  agulhas[0] = {base64.data(), base64.size()};
  agulhas[1] = {bytes.data(), bytes.size()};

  for (const char* senha : {"QWERTY", "qwerty"}) {
    achadas = 0;
    procurando = true;
    {
      auto chave = qrv::lg::abrirChave(cifrada, senha);
      if (std::string(senha) == "QWERTY") {
        EXPECT_TRUE(chave) << chave.error().texto;
      }
    }
    procurando = false;
    EXPECT_EQ(achadas, 0) << senha << ": freed blocks held the clear key";
  }
  agulhas[0] = agulhas[1] = {};
}

}  // namespace
