#include "shell/api.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "base/conexoes.h"
#include "base/json.h"
#include "base/texto.h"

namespace qrv::shell {

namespace {

constexpr const char* kNao = "não";
constexpr const char* kNaoEncontrada = "404 page not found";
constexpr const char* kTarefaDesconhecida = "?";
constexpr const char* kPronto = "Pronto!";
// Bodies are read whole; this bounds what one request can make us hold.
constexpr size_t kMaiorCorpo = 16 * 1024 * 1024;
constexpr int kFilaDeConexoes = 128;

void responderErro(httplib::Response& res, int status, std::string_view texto) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(texto) + "\n", "text/plain; charset=utf-8");
}

void responder(httplib::Response& res, std::string_view json) {
  res.status = 200;
  std::string texto = json::escaparParaHTML(json);
  texto += '\n';
  // Moved in rather than copied: a long task's progress answer is half a megabyte.
  res.body = std::move(texto);
  res.set_header("Content-Type", "application/json");
}

void responderVazio(httplib::Response& res) { res.status = 204; }

// A request answered before its body was read leaves that body in the connection, where it
// would be taken for the next request: close the connection behind such an answer.
void fecharSeTemCorpo(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
    res.set_header("Connection", "close");
  }
}

using Acao = std::function<void(const httplib::Request&, httplib::Response&)>;

}  // namespace

struct Servidor::Impl {
  httplib::Server http;
  int descritor = -1;
  Contexto ctx;
  std::map<std::string, Acao> rotas;

  bool acessoPermitido(const httplib::Request& req) const {
    // The Host must be our own address text: a page on another site that resolves its name to
    // 127.0.0.1 (DNS rebinding) sends its own name here.
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != ctx.endereco) return false;
    // A custom header cannot be sent across sites without our consent (CORS preflight), so it
    // proves that a POST comes from our own page.
    if (req.method == "POST" && req.get_header_value("X-Qrv") != "1") return false;
    return true;
  }

  // An answer given before the body was read.
  static httplib::Server::HandlerResponse encerrar(const httplib::Request& req, httplib::Response& res) {
    fecharSeTemCorpo(req, res);
    return httplib::Server::HandlerResponse::Handled;
  }

  httplib::Server::HandlerResponse rotear(const httplib::Request& req, httplib::Response& res) {
    const std::string& caminho = req.path;
    const std::string raiz = ctx.prefixo + "/";
    if (!caminho.starts_with(raiz)) {
      if (caminho == ctx.prefixo) {
        std::string destino = raiz;
        if (auto q = req.target.find('?'); q != std::string::npos) destino += req.target.substr(q);
        res.status = 301;
        res.set_header("Location", destino);
        res.set_content("<a href=\"" + raiz + "\">Moved Permanently</a>.\n", "text/html; charset=utf-8");
      } else {
        responderErro(res, 404, kNaoEncontrada);
      }
      return encerrar(req, res);
    }
    if (!acessoPermitido(req)) {
      responderErro(res, 403, kNao);
      return encerrar(req, res);
    }
    ctx.ultimo->tocar();
    if (!rotas.contains(caminho.substr(ctx.prefixo.size()))) {
      responderErro(res, 404, kNaoEncontrada);
      return encerrar(req, res);
    }
    // A known route: let the server read the body and call it.
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void atender(const httplib::Request& req, httplib::Response& res) {
    auto rota = rotas.find(req.path.substr(ctx.prefixo.size()));
    if (rota == rotas.end()) return responderErro(res, 404, kNaoEncontrada);
    rota->second(req, res);
  }

  void instalar(const httplib::Request& req, httplib::Response& res) {
    pedidoDeInstalacao pedido = lerPedido(req.body);
    if (auto recusa = conferirPedido(pedido)) return responderErro(res, 400, *recusa);
    if (!ctx.rotas.instalar) return responderErro(res, 404, kNaoEncontrada);
    auto trabalho = ctx.rotas.instalar(pedido);
    if (!trabalho) return responderErro(res, 400, trabalho.error().texto);
    responderId(res, ctx.tarefas->nova(ctx.segredo, std::move(*trabalho), kPronto));
  }

  void responderId(httplib::Response& res, const std::string& id) {
    responder(res, nlohmann::json{{"id", id}}.dump());
  }

  void montarRotas() {
    rotas["/"] = [this](const auto&, auto& res) { res.set_content(ctx.pagina, "text/html; charset=utf-8"); };
    auto emJSON = [this](std::function<std::string()> Rotas::*qual) -> Acao {
      return [this, qual](const auto&, auto& res) { responder(res, (ctx.rotas.*qual)()); };
    };
    if (ctx.rotas.apps) rotas["/api/apps"] = emJSON(&Rotas::apps);
    if (ctx.rotas.versoes) rotas["/api/versoes"] = emJSON(&Rotas::versoes);
    if (ctx.rotas.procurar) rotas["/api/procurar"] = emJSON(&Rotas::procurar);
    rotas["/api/instalar"] = [this](const auto& req, auto& res) { instalar(req, res); };
    rotas["/api/andamento"] = [this](const auto& req, auto& res) {
      auto andamento = ctx.tarefas->andamentoEmJSON(req.get_param_value("id"));
      if (!andamento) return responderErro(res, 404, kTarefaDesconhecida);
      responder(res, *andamento);
    };
    if (ctx.rotas.atualizarSe) {
      rotas["/api/atualizar-se"] = [this](const auto&, auto& res) {
        responderId(res, ctx.tarefas->nova(ctx.segredo, ctx.rotas.atualizarSe(), ""));
      };
    }
    rotas["/api/vivo"] = [](const auto&, auto& res) { responderVazio(res); };
    rotas["/api/fechar"] = [this](const auto&, auto& res) {
      responderVazio(res);
      ctx.fechar();
    };

    // The routes are exact paths; each is registered for every method as a literal pattern, so
    // the server's regular expressions only ever see short, known paths.
    for (const auto& [rota, acao] : rotas) {
      std::string padrao = ctx.prefixo + rota;
      auto chamar = [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); };
      http.Get(padrao, chamar);
      http.Post(padrao, chamar);
      http.Put(padrao, chamar);
      http.Patch(padrao, chamar);
      http.Delete(padrao, chamar);
      http.Options(padrao, chamar);
    }
  }
};

Segredo novoSegredo() {
  Segredo segredo{};
  // getentropy draws from the system's cryptographic source on Linux and macOS alike.
  if (::getentropy(segredo.data(), segredo.size()) != 0) std::abort();
  return segredo;
}

std::string emHex(const Segredo& segredo) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string texto;
  for (unsigned char b : segredo) {
    texto += kHex[b >> 4];
    texto += kHex[b & 15];
  }
  return texto;
}

Servidor::Servidor() : impl_(std::make_unique<Impl>()) {
  // The sweep route holds its request for seconds; a pool would starve the page.
  impl_->http.new_task_queue = [] { return novaThreadPorConexao(); };
  impl_->http.set_payload_max_length(kMaiorCorpo);
  impl_->http.set_socket_options([this](int descritor) {
    // Only the listener passes here; keep it out of every child process.
    ::fcntl(descritor, F_SETFD, FD_CLOEXEC);
    impl_->descritor = descritor;
  });
}

Servidor::~Servidor() { parar(); }

Resultado<int> Servidor::escutar() {
  errno = 0;
  int porta = impl_->http.bind_to_any_port("127.0.0.1");
  if (porta <= 0) return falha(errno ? erroDoSistema() : "não consegui escutar em 127.0.0.1");
  // The library listens with a backlog of 5; a page and a benchmark may well connect faster.
  if (impl_->descritor >= 0) ::listen(impl_->descritor, kFilaDeConexoes);
  return porta;
}

void Servidor::montar(Contexto contexto) {
  impl_->ctx = std::move(contexto);
  impl_->http.set_pre_routing_handler([this](const auto& req, auto& res) { return impl_->rotear(req, res); });
  impl_->montarRotas();
}

void Servidor::servir() { impl_->http.listen_after_bind(); }

bool Servidor::rodando() const { return impl_->http.is_running(); }

void Servidor::parar() {
  if (impl_->http.is_running()) impl_->http.stop();
}

}  // namespace qrv::shell
