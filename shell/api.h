#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "portal/catalogo.h"
#include "shell/pedido.h"
#include "shell/tarefas.h"
#include "shell/vigia.h"

namespace qrv::shell {

// The work behind the routes that other subsystems supply; a route whose function is empty is
// not offered (it answers like an unknown path). Each JSON function returns one JSON document,
// unescaped: the answer escapes it.
struct Servicos {
  std::function<std::string()> apps;
  std::function<std::string()> versoes;
  std::function<std::string()> procurar;
  // The same search as a task: a line {"tv":{...}} for each television as it is found or changes,
  // and a last line with what `procurar` answers.
  std::function<Trabalho()> procurarAosPoucos;
  // The catalogue entries chosen by the install request's keys, read afresh from the portal.
  std::function<std::vector<portal::appDaTV>(const std::vector<std::string>& chaves)> escolher;
  // The install job for an accepted request and its selected apps (never empty).
  std::function<Trabalho(const pedidoDeInstalacao&, std::vector<portal::appDaTV> apps)> instalar;
  std::function<Trabalho()> atualizarSe;
  // Forgets the SSH host key recorded for an LG set's address (the body's "IP"), so that the next
  // install records the key the set now shows.
  std::function<Resultado<>(const std::string& ip)> esquecerChaveLG;
  // The remembered televisions as JSON ({"tvs":[...]}), and forgetting one by its "id" (false
  // when none has it).
  std::function<std::string()> lembradas;
  std::function<Resultado<bool>(const std::string& id)> esquecerTV;
  // Looks at the remembered Android sets that already trust this computer, without asking anything
  // of anyone, and keeps what they show; answers {"vistas":N} once every look has ended.
  std::function<std::string()> olharAndroids;
};

// What the handler is given at start; it keeps no state of its own.
struct Contexto {
  std::string endereco;  // the listener address text, "127.0.0.1:" and the port
  std::string prefixo;   // "/" and the secret as 32 lower-case hex characters
  Segredo segredo{};
  UltimoPedido* ultimo = nullptr;
  Tarefas* tarefas = nullptr;
  std::function<void()> fechar;  // the delayed exit of the close route
  std::string pagina;            // the page, versions already filled in
  Servicos servicos;
  // A request must be whole within this time of its connection being free for it, or the
  // connection is closed: a browser sends its request at once, a client trickling bytes in
  // would hold a thread for ever. It also bounds how long an idle connection stays open.
  std::chrono::milliseconds prazoDoPedido = std::chrono::seconds(60);
  // Stack size of the connections' threads; 0 leaves the system's default.
  size_t pilhaDasConexoes = 0;
};

Segredo novoSegredo();
std::string emHex(const Segredo& segredo);

// The local web server: a loopback listener, the router and the request handler. Every
// connection is served on a thread of its own.
class Servidor {
 public:
  Servidor();
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Opens the listener on 127.0.0.1 with a port chosen by the system; answers the port, or the
  // platform's error text.
  Resultado<int> escutar();
  // Mounts the handler under the context's prefix. Call once, before servir.
  void montar(Contexto contexto);
  // Starts serving on the library's threads, once; an error when the server could not start.
  Resultado<> comecar();
  // Starts serving if not yet started, and blocks until parar.
  void servir();
  bool rodando() const;
  void parar();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrv::shell
