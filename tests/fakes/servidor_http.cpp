#include <atomic>
#include "tests/fakes/servidor_http.h"

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/texto.h"
#include "tests/fakes/servir.h"
#include "tests/fakes/soquete.h"

namespace qrv::fakes {

struct ServidorHTTPFalso::Estado {
  std::string endereco;
  int porta = 0;
  httplib::Server servidor;
  std::thread linha;

  mutable std::mutex trava;
  std::condition_variable parado;
  bool parando = false;
  std::map<std::pair<std::string, std::string>, Tratador> rotas;
  std::vector<pedidoRecebido> recebidos;
  std::atomic<size_t> ritmo{0};

  void conter(size_t bytes) {
    size_t porSegundo = ritmo.load();
    if (porSegundo == 0) return;
    std::unique_lock espera(trava);
    parado.wait_for(espera, std::chrono::microseconds(bytes * 1000000 / porSegundo), [&] { return parando; });
  }

  void atender(const httplib::Request& req, httplib::Response& res, std::string corpo = {},
               std::vector<parteRecebida> partes = {}) {
    pedidoRecebido pedido{.Metodo = req.method, .Caminho = req.path, .Consulta = {},
                          .Corpo = corpo.empty() ? req.body : std::move(corpo), .Origem = req.remote_addr,
                          .Cabecalhos = {}, .Partes = std::move(partes)};
    for (const auto& [nome, valor] : req.headers) pedido.Cabecalhos.emplace_back(nome, valor);
    for (const auto& [nome, valor] : req.params) {
      pedido.Consulta += (pedido.Consulta.empty() ? "" : "&") + nome + "=" + valor;
    }
    Tratador tratador;
    {
      std::lock_guard guarda(trava);
      recebidos.push_back(pedido);
      if (auto r = rotas.find({req.method, req.path}); r != rotas.end()) tratador = r->second;
      else if (auto q = rotas.find({"", req.path}); q != rotas.end()) tratador = q->second;
    }
    if (!tratador) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    respostaFalsa resposta = tratador(pedido);
    if (resposta.Atraso.count() > 0) {
      std::unique_lock espera(trava);
      parado.wait_for(espera, resposta.Atraso, [&] { return parando; });
    }
    res.status = resposta.Status;
    for (const auto& [nome, valor] : resposta.Extras) res.set_header(nome, valor);
    res.set_content(resposta.Corpo, resposta.Tipo);
  }
};

std::string pedidoRecebido::cabecalho(const std::string& nome) const {
  for (const auto& [n, v] : Cabecalhos) {
    if (iguaisSemCaixa(n, nome)) return v;
  }
  return {};
}

respostaFalsa respostaXML(std::string corpo, ListaDeCabecalhos extras) {
  respostaFalsa r;
  r.Corpo = std::move(corpo);
  r.Extras = std::move(extras);
  return r;
}

respostaFalsa respostaTexto(int status, std::string corpo) {
  respostaFalsa r;
  r.Status = status;
  r.Tipo = "text/plain; charset=utf-8";
  r.Corpo = std::move(corpo);
  return r;
}

ServidorHTTPFalso::ServidorHTTPFalso(const std::string& endereco, int porta) : estado_(std::make_unique<Estado>()) {
  Estado& e = *estado_;
  e.endereco = endereco;
  e.porta = porta;
  // A few threads are plenty for a fake, and keep dozens of fakes cheap.
  e.servidor.new_task_queue = [] { return new httplib::ThreadPool(4); };
  auto atender = [&e](const httplib::Request& req, httplib::Response& res) { e.atender(req, res); };
  e.servidor.Get(".*", atender);
  // POST bodies are read here, so that the parts of a multipart form keep the order they came in
  // (the server's own parser files them by name).
  e.servidor.Post(".*", [&e](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& leitor) {
    std::string corpo;
    std::vector<parteRecebida> partes;
    if (req.is_multipart_form_data()) {
      leitor(
          [&](const httplib::MultipartFormData& parte) {
            partes.push_back({.Nome = parte.name, .Arquivo = parte.filename, .Tipo = parte.content_type, .Conteudo = {}});
            return true;
          },
          [&](const char* dados, size_t tamanho) {
            if (!partes.empty()) partes.back().Conteudo.append(dados, tamanho);
            e.conter(tamanho);
            return true;
          });
    } else {
      leitor([&](const char* dados, size_t tamanho) {
        corpo.append(dados, tamanho);
        e.conter(tamanho);
        return true;
      });
    }
    e.atender(req, res, std::move(corpo), std::move(partes));
  });
  e.servidor.Put(".*", atender);
  e.servidor.Delete(".*", atender);
  e.servidor.Patch(".*", atender);
  e.servidor.Options(".*", atender);
  // cpp-httplib binds with SO_REUSEPORT, so a second fake on a taken address and port would
  // silently share its connections; a plain bind first makes that a loud failure.
  ::close(abrirSoquete(SOCK_STREAM, endereco, porta));
  if (!e.servidor.bind_to_port(endereco, porta)) {
    throw std::runtime_error("fake HTTP server cannot bind " + endereco + ":" + std::to_string(porta));
  }
  servirEmLinha(e.servidor, e.linha, "fake HTTP server cannot serve on " + endereco + ":" + std::to_string(porta));
}

ServidorHTTPFalso::~ServidorHTTPFalso() {
  {
    std::lock_guard guarda(estado_->trava);
    estado_->parando = true;
  }
  estado_->parado.notify_all();
  estado_->servidor.stop();
  if (estado_->linha.joinable()) estado_->linha.join();
}

void ServidorHTTPFalso::rota(const std::string& metodo, const std::string& caminho, Tratador tratador) {
  std::lock_guard guarda(estado_->trava);
  estado_->rotas[{metodo, caminho}] = std::move(tratador);
}

void ServidorHTTPFalso::rota(const std::string& metodo, const std::string& caminho, respostaFalsa fixa) {
  rota(metodo, caminho, [fixa = std::move(fixa)](const pedidoRecebido&) { return fixa; });
}

void ServidorHTTPFalso::lerDevagar(size_t bytesPorSegundo) { estado_->ritmo = bytesPorSegundo; }

std::vector<pedidoRecebido> ServidorHTTPFalso::pedidos() const {
  std::lock_guard guarda(estado_->trava);
  return estado_->recebidos;
}

const std::string& ServidorHTTPFalso::endereco() const { return estado_->endereco; }
int ServidorHTTPFalso::porta() const { return estado_->porta; }

}  // namespace qrv::fakes
