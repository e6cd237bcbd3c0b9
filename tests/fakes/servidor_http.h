#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A fake HTTP peer on one 127.0.0.N address and port: exact-path routes, and a log of every
// request it received. Started by the constructor, stopped by the destructor.
namespace qrv::fakes {

using ListaDeCabecalhos = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body, as the server's own parser read it, in body order.
struct parteRecebida {
  std::string Nome, Arquivo, Tipo, Conteudo;
};

struct pedidoRecebido {
  std::string Metodo, Caminho, Consulta, Corpo;  // Corpo is empty for a multipart body: see Partes
  std::string Origem;  // the client's address
  ListaDeCabecalhos Cabecalhos;
  std::vector<parteRecebida> Partes;

  // First value of the named header, names compared without regard to case; empty if absent.
  std::string cabecalho(const std::string& nome) const;
};

struct respostaFalsa {
  int Status = 200;
  std::string Tipo = "text/xml; charset=\"utf-8\"";
  std::string Corpo;
  ListaDeCabecalhos Extras;
  // Waited before answering (a slow peer); cut short when the server stops.
  std::chrono::milliseconds Atraso{0};
};

// 200 with an XML body, as UPnP and ECP peers answer.
respostaFalsa respostaXML(std::string corpo, ListaDeCabecalhos extras = {});
// The status with a plain-text body.
respostaFalsa respostaTexto(int status, std::string corpo);

using Tratador = std::function<respostaFalsa(const pedidoRecebido&)>;

class ServidorHTTPFalso {
 public:
  // Throws std::runtime_error when the address and port cannot be bound.
  ServidorHTTPFalso(const std::string& endereco, int porta);
  ~ServidorHTTPFalso();
  ServidorHTTPFalso(const ServidorHTTPFalso&) = delete;
  ServidorHTTPFalso& operator=(const ServidorHTTPFalso&) = delete;

  // `metodo` empty matches every method. A later route for the same method and path replaces
  // the earlier one. Unrouted requests get 404.
  void rota(const std::string& metodo, const std::string& caminho, Tratador tratador);
  void rota(const std::string& metodo, const std::string& caminho, respostaFalsa fixa);

  // Request bodies are read at about this many bytes a second from now on (0: as fast as they
  // come), as a set on a slow network takes an upload.
  void lerDevagar(size_t bytesPorSegundo);

  std::vector<pedidoRecebido> pedidos() const;
  const std::string& endereco() const;
  int porta() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace qrv::fakes
