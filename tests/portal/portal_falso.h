#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// A stand-in for the publisher's portal: a real HTTP server on a loopback port that serves the
// catalogue, the version documents and small valid packages, and can be told to answer any path
// with another status, a redirect, the wrong content or a body that stalls.
namespace qrv::teste {

struct RespostaFalsa {
  int Status = 200;
  std::string Tipo = "application/json";
  std::string Corpo;
  std::string Local;  // sent as "Location" when not empty (redirects)
  std::string Arquivo;  // when not empty, this file's bytes are streamed instead of Corpo
  // The body goes out in pieces of this size (0: all at once) with this pause between them.
  size_t Pedaco = 0;
  std::chrono::milliseconds Pausa{0};
  // After this many bytes the body stops until the server is stopped; the announced length is
  // still the whole body's, so the client keeps waiting.
  size_t ParaApos = static_cast<size_t>(-1);
};

// Everything runs on the server's threads (one per connection); the methods may be called from
// any thread. Destroying the object stops the server and ends stalled answers.
class PortalFalso {
 public:
  explicit PortalFalso(const std::string& ip = "127.0.0.1");
  ~PortalFalso();
  PortalFalso(const PortalFalso&) = delete;
  PortalFalso& operator=(const PortalFalso&) = delete;

  // "http://127.0.0.1:PORT", without a final "/".
  const std::string& endereco() const;
  int porta() const;

  void definir(const std::string& caminho, RespostaFalsa resposta);
  // The path answers 404 from now on.
  void remover(const std::string& caminho);
  // How many requests reached the path so far.
  int pedidos(const std::string& caminho) const;

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
};

// What a fresh PortalFalso serves, built on its base address.
std::string catalogoPadrao(const std::string& base);
std::string versaoJSON(const std::string& versao, long long numero);
std::string zipVazio();
// Starts like a zip, so downloads take it for a package; the fake adb reads its lines.
std::string apkFalso(const std::string& pacote, long long codigo, const std::string& nome);
std::string ipkMinimo(const std::string& pacote, const std::string& versao);


}  // namespace qrv::teste
