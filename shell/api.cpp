#include "shell/api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/tcp.h"
#include "base/texto.h"
#include "shell/prazos.h"
#include "shell/senhas.h"

namespace qrv::shell {

namespace {

constexpr const char* kNao = "não";
constexpr const char* kNaoEncontrada = "404 page not found";
constexpr const char* kTarefaDesconhecida = "?";
constexpr const char* kGrandeDemais = "pedido grande demais";
constexpr const char* kPronto = "Pronto!";
constexpr const char* kNenhumApp = "nenhum app";
constexpr const char* kErroInterno = "erro interno";
constexpr const char* kTVInvalida = "TV inválida";
constexpr const char* kSoPost = "só por POST";
constexpr const char* kSoGet = "só por GET";
constexpr const char* kTVDesconhecida = "TV desconhecida";
constexpr const char* kHaTrabalho = "há uma instalação ou busca em andamento";

// A request's body as a JSON object, read no deeper than any other input; nothing otherwise.
std::optional<nlohmann::json> objetoDoCorpo(std::string_view corpo) {
  if (json::profundidade(corpo) > json::kProfundidadeMaxima) return std::nullopt;
  auto documento = nlohmann::json::parse(corpo, nullptr, false);
  if (!documento.is_object()) return std::nullopt;
  return documento;
}

// The close request's body says the user chose to close despite the work under way.
bool confirmouFechar(std::string_view corpo) {
  auto documento = objetoDoCorpo(corpo);
  if (!documento) return false;
  auto confirmado = documento->find("Confirmado");
  return confirmado != documento->end() && *confirmado == true;
}
// Bodies are read whole; this bounds what one request can make us hold.
constexpr size_t kMaiorCorpo = 16 * 1024 * 1024;
constexpr int kFilaDeConexoes = 128;
// What one connection may hold for its request line and headers (and the library's buffers).
// A browser sends a few KiB; a flood of headers is refused once it is spent.
constexpr size_t kMemoriaPorConexao = 16 * 1024;
// A connection silent this long is closed. A browser never pauses inside a request; an idle
// keep-alive connection it loses is simply opened again. A connection that is never silent but
// never finishes its request is closed by the request deadline instead (Contexto::prazoDoPedido).
constexpr unsigned kConexaoParadaSegundos = 60;
// Every connection has a thread; this bounds them well above what a page and its user need.
constexpr unsigned kMaximoDeConexoes = 4096;

// One answer, built by a route and handed to the library.
struct Resposta {
  unsigned status = 200;
  std::string corpo;
  std::string tipo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
};

Resposta erro(unsigned status, std::string_view texto) {
  Resposta r{status, std::string(texto) + "\n", "text/plain; charset=utf-8", {}};
  r.cabecalhos.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

Resposta json(std::string_view documento) {
  std::string texto = json::escaparParaHTML(documento);
  texto += '\n';
  return {200, std::move(texto), "application/json", {}};
}

Resposta vazio() { return {204, "", "", {}}; }

// What a route sees of its request.
struct Chamada {
  MHD_Connection* conexao;
  const std::string& corpo;

  // The first value of a query parameter; empty when absent or given without "=".
  std::string parametro(const char* nome) const {
    const char* valor = MHD_lookup_connection_value(conexao, MHD_GET_ARGUMENT_KIND, nome);
    return valor ? valor : "";
  }
};

using Acao = std::function<Resposta(const Chamada&)>;

// A route takes one method: reads GET, actions POST. A browser makes GETs on its own (an image, a
// link, a prefetch), so nothing that changes anything may answer one.
struct Rota {
  const char* metodo;
  Acao acao;
};

// The request state of a path that arrived with %-escapes. The library decodes the path before
// the handler sees it, so "/%61bc.../api/vivo" or "<prefix>%2Fapi/vivo" would otherwise match a
// route; none of ours is written with an escape, so such a path is never ours. A marker, not an
// allocation: a request the library drops before the handler runs is never handed back to free.
char kCaminhoEscapado;

void* marcarCaminhoEscapado(void*, const char* uri, MHD_Connection*) {
  std::string_view bruto(uri ? uri : "");
  bruto = bruto.substr(0, bruto.find('?'));
  return bruto.find('%') == std::string_view::npos ? nullptr : &kCaminhoEscapado;
}

// The body of a request that reached a route, gathered across the library's calls.
struct Recebendo {
  const Acao* acao;
  std::string corpo;
  bool grandeDemais = false;
};

MHD_Result enviar(MHD_Connection* conexao, Resposta r) {
  // The library frees the text when the answer is gone: a progress answer of half a megabyte is
  // handed over without a copy.
  auto* corpo = new std::string(std::move(r.corpo));
  MHD_Response* resposta = MHD_create_response_from_buffer_with_free_callback_cls(
      corpo->size(), corpo->data(), [](void* texto) { delete static_cast<std::string*>(texto); }, corpo);
  if (!resposta) {
    delete corpo;
    return MHD_NO;
  }
  if (!r.tipo.empty()) MHD_add_response_header(resposta, MHD_HTTP_HEADER_CONTENT_TYPE, r.tipo.c_str());
  for (const auto& [nome, valor] : r.cabecalhos) MHD_add_response_header(resposta, nome.c_str(), valor.c_str());
  MHD_Result feito = MHD_queue_response(conexao, r.status, resposta);
  MHD_destroy_response(resposta);
  return feito;
}

// Every value of the named header (names compared without regard to case), in arrival order.
std::vector<std::string> valoresDoCabecalho(MHD_Connection* conexao, const char* nome) {
  struct Busca {
    const char* nome;
    std::vector<std::string> valores;
  } busca{nome, {}};
  MHD_get_connection_values(
      conexao, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* chave, const char* valor) -> MHD_Result {
        auto* b = static_cast<Busca*>(cls);
        // Whitespace around a value is not part of it in HTTP; this library keeps what follows it.
        if (iguaisSemCaixa(chave, b->nome)) b->valores.emplace_back(aparar(valor ? valor : ""));
        return MHD_YES;
      },
      &busca);
  return busca.valores;
}

// The query as the library decoded it, encoded again for a redirect.
std::string consultaDe(MHD_Connection* conexao) {
  std::string consulta;
  MHD_get_connection_values(
      conexao, MHD_GET_ARGUMENT_KIND,
      [](void* cls, MHD_ValueKind, const char* chave, const char* valor) -> MHD_Result {
        auto* c = static_cast<std::string*>(cls);
        *c += c->empty() ? "?" : "&";
        *c += codificarNaURL(chave);
        if (valor) *c += "=" + codificarNaURL(valor);
        return MHD_YES;
      },
      &consulta);
  return consulta;
}

}  // namespace

struct Servidor::Impl {
  int ouvinte = -1;
  MHD_Daemon* daemon = nullptr;
  Contexto ctx;
  std::map<std::string, Rota> rotas;
  SenhasDaSessao senhas;

  std::mutex mu;
  std::condition_variable parou;
  bool parar = false;
  std::atomic<bool> rodando = false;

  // Made in comecar, once the deadline is known; the library's callbacks reach it from then on.
  std::unique_ptr<Prazos> prazos;

  // The Host must be our own address text: a page on another site that resolves its name to
  // 127.0.0.1 (DNS rebinding) sends its own name here. A browser sends Origin on every POST and on
  // every request another site's page makes; only our own page's may come in. No CORS header is
  // ever sent, so no other site may read an answer either.
  bool acessoPermitido(MHD_Connection* conexao) const {
    auto hosts = valoresDoCabecalho(conexao, MHD_HTTP_HEADER_HOST);
    if (hosts.size() != 1 || hosts[0] != ctx.endereco) return false;
    auto origens = valoresDoCabecalho(conexao, "Origin");
    return origens.empty() || (origens.size() == 1 && origens[0] == "http://" + ctx.endereco);
  }

  // A custom header is something a form, a link or an image cannot send, and a script on another
  // site only after a preflight we never grant: it proves the call comes from our own page.
  static bool daPagina(MHD_Connection* conexao) {
    auto qrv = valoresDoCabecalho(conexao, "X-Qrv");
    return qrv.size() == 1 && qrv[0] == "1";
  }

  static Resposta metodoErrado(const char* aceito) {
    Resposta r = erro(405, std::string_view(aceito) == MHD_HTTP_METHOD_GET ? kSoGet : kSoPost);
    r.cabecalhos.emplace_back("Allow", aceito);
    return r;
  }

  // Decides on the request line and headers alone: an answer, or the route that takes the body.
  std::variant<Resposta, const Acao*> triagem(MHD_Connection* conexao, std::string_view caminho,
                                              std::string_view metodo) {
    const std::string raiz = ctx.prefixo + "/";
    if (!caminho.starts_with(raiz)) {
      if (caminho != ctx.prefixo) return erro(404, kNaoEncontrada);
      std::string destino = raiz + consultaDe(conexao);
      Resposta r{301, "<a href=\"" + raiz + "\">Moved Permanently</a>.\n", "text/html; charset=utf-8", {}};
      r.cabecalhos.emplace_back("Location", destino);
      return r;
    }
    std::string_view resto = caminho.substr(ctx.prefixo.size());
    if (!acessoPermitido(conexao)) return erro(403, kNao);
    // The page itself is opened by the browser, which sends no header of ours.
    if (resto.starts_with("/api/") && !daPagina(conexao)) return erro(403, kNao);
    ctx.ultimo->tocar();
    auto rota = rotas.find(std::string(resto));
    if (rota == rotas.end()) return erro(404, kNaoEncontrada);
    if (metodo != rota->second.metodo) return metodoErrado(rota->second.metodo);
    return &rota->second.acao;
  }

  // The library calls this from C: nothing may be thrown through it. A route that throws (no
  // memory, no thread) gets a plain 500 and the program goes on.
  static MHD_Result atender(void* cls, MHD_Connection* conexao, const char* url, const char* metodo,
                            const char* versao, const char* dados, size_t* tamanho, void** estado) {
    try {
      return atenderSemProteger(cls, conexao, url, metodo, versao, dados, tamanho, estado);
    } catch (...) {
      Prazos::pedidoRecebido(conexao);
      try {
        return enviar(conexao, erro(500, kErroInterno));
      } catch (...) {
        // Not even the answer could be made: the library closes the connection.
        return MHD_NO;
      }
    }
  }

  // The library calls this once when the headers are in, then once per piece of body, then once
  // more with no piece when the body is complete. Whatever the method, the body goes to the route.
  static MHD_Result atenderSemProteger(void* cls, MHD_Connection* conexao, const char* url, const char* metodo,
                                       const char*, const char* dados, size_t* tamanho, void** estado) {
    auto* self = static_cast<Impl*>(cls);
    if (*estado == &kCaminhoEscapado) {
      *estado = nullptr;
      Prazos::pedidoRecebido(conexao);
      return enviar(conexao, erro(404, kNaoEncontrada));
    }
    auto* recebendo = static_cast<Recebendo*>(*estado);
    if (!recebendo) {
      auto escolha = self->triagem(conexao, url, metodo);
      // An answer given now leaves any body unread; the library then closes the connection.
      if (auto* r = std::get_if<Resposta>(&escolha)) {
        Prazos::pedidoRecebido(conexao);
        return enviar(conexao, std::move(*r));
      }
      *estado = new Recebendo{std::get<const Acao*>(escolha), {}};
      return MHD_YES;
    }
    if (*tamanho > 0) {
      if (!recebendo->grandeDemais) {
        if (recebendo->corpo.size() + *tamanho > kMaiorCorpo) {
          recebendo->grandeDemais = true;
          std::string().swap(recebendo->corpo);
        } else {
          recebendo->corpo.append(dados, *tamanho);
        }
      }
      *tamanho = 0;
      return MHD_YES;
    }
    Prazos::pedidoRecebido(conexao);
    if (recebendo->grandeDemais) return enviar(conexao, erro(413, kGrandeDemais));
    return enviar(conexao, (*recebendo->acao)(Chamada{conexao, recebendo->corpo}));
  }

  static void concluido(void* cls, MHD_Connection* conexao, void** estado, MHD_RequestTerminationCode) {
    if (*estado != &kCaminhoEscapado) delete static_cast<Recebendo*>(*estado);
    *estado = nullptr;
    static_cast<Impl*>(cls)->prazos->pedidoRespondido(conexao);
  }

  Resposta instalar(const Chamada& chamada) {
    pedidoDeInstalacao pedido = lerPedido(chamada.corpo);
    if (auto recusa = conferirPedido(pedido)) return erro(400, *recusa);
    if (!ctx.servicos.escolher || !ctx.servicos.instalar) return erro(404, kNaoEncontrada);
    // A password typed once serves the rest of the run: "Atualizar todas" sends none.
    if (pedido.Tipo == "lg" || pedido.Tipo == "roku") {
      if (!aparar(pedido.Senha).empty()) senhas.guardar(pedido.IP, pedido.Senha);
      else pedido.Senha = senhas.senhaDe(pedido.IP);
    }
    // Fetches the catalogue on this request's thread: only this request waits for the portal.
    auto apps = ctx.servicos.escolher(pedido.Apps);
    if (apps.empty()) return erro(400, kNenhumApp);
    return comId(ctx.tarefas->nova(ctx.servicos.instalar(pedido, std::move(apps)), kPronto));
  }

  Resposta esquecerChaveLG(const Chamada& chamada) {
    std::string ip = lerPedido(chamada.corpo).IP;
    if (!ehEnderecoIP(ip)) return erro(400, kTVInvalida);
    if (auto feito = ctx.servicos.esquecerChaveLG(ip); !feito) return erro(500, feito.error().texto);
    return vazio();
  }

  Resposta esquecerTV(const Chamada& chamada) {
    auto corpo = objetoDoCorpo(chamada.corpo);
    std::string id;
    if (corpo && corpo->contains("id") && (*corpo)["id"].is_string()) id = (*corpo)["id"];
    if (id.empty()) return erro(400, kTVDesconhecida);
    auto feito = ctx.servicos.esquecerTV(id);
    if (!feito) return erro(500, feito.error().texto);
    if (!*feito) return erro(404, kTVDesconhecida);
    return vazio();
  }

  static Resposta comId(const std::string& id) { return json(nlohmann::json{{"id", id}}.dump()); }

  void montarRotas() {
    auto ler = [](Acao acao) { return Rota{MHD_HTTP_METHOD_GET, std::move(acao)}; };
    auto agir = [](Acao acao) { return Rota{MHD_HTTP_METHOD_POST, std::move(acao)}; };
    rotas["/"] = ler([this](const Chamada&) { return Resposta{200, ctx.pagina, "text/html; charset=utf-8", {}}; });
    auto emJSON = [this](std::function<std::string()> Servicos::*qual) -> Acao {
      return [this, qual](const Chamada&) { return json((ctx.servicos.*qual)()); };
    };
    if (ctx.servicos.apps) rotas["/api/apps"] = ler(emJSON(&Servicos::apps));
    if (ctx.servicos.versoes) rotas["/api/versoes"] = ler(emJSON(&Servicos::versoes));
    // A sweep sends hundreds of probes into the network: an action, though it changes nothing here.
    if (ctx.servicos.procurar) rotas["/api/procurar"] = agir(emJSON(&Servicos::procurar));
    if (ctx.servicos.procurarAosPoucos) {
      rotas["/api/procurar-aos-poucos"] = agir([this](const Chamada&) {
        return comId(ctx.tarefas->nova(ctx.servicos.procurarAosPoucos(), ""));
      });
    }
    rotas["/api/instalar"] = agir([this](const Chamada& chamada) { return instalar(chamada); });
    rotas["/api/andamento"] = ler([this](const Chamada& chamada) {
      auto andamento = ctx.tarefas->andamentoEmJSON(chamada.parametro("id"));
      if (!andamento) return erro(404, kTarefaDesconhecida);
      return json(*andamento);
    });
    if (ctx.servicos.atualizarSe) {
      rotas["/api/atualizar-se"] = agir([this](const Chamada&) {
        return comId(ctx.tarefas->nova(ctx.servicos.atualizarSe(), ""));
      });
    }
    if (ctx.servicos.esquecerChaveLG) {
      rotas["/api/esquecer-chave-lg"] = agir([this](const Chamada& chamada) { return esquecerChaveLG(chamada); });
    }
    if (ctx.servicos.lembradas) rotas["/api/lembradas"] = ler(emJSON(&Servicos::lembradas));
    if (ctx.servicos.esquecerTV) {
      rotas["/api/esquecer-tv"] = agir([this](const Chamada& chamada) { return esquecerTV(chamada); });
    }
    // It connects to televisions: an action.
    if (ctx.servicos.olharAndroids) rotas["/api/olhar-androids"] = agir(emJSON(&Servicos::olharAndroids));
    // Which sets have a password for this run; the passwords themselves never leave the program.
    rotas["/api/senhas-guardadas"] = ler([this](const Chamada&) {
      return json(nlohmann::json{{"ips", senhas.enderecos()}}.dump());
    });
    rotas["/api/vivo"] = agir([](const Chamada&) { return vazio(); });
    rotas["/api/fechar"] = agir([this](const Chamada& chamada) {
      // Closing cuts off the installs still running; only a request that says so goes on then.
      if (ctx.tarefas->trabalhando() && !confirmouFechar(chamada.corpo)) return erro(409, kHaTrabalho);
      // The answer is queued before the delayed exit starts, so it has 300 ms to leave.
      ctx.fechar();
      return vazio();
    });
  }
};

Segredo novoSegredo() {
  Segredo segredo{};
  // getentropy draws from the system's cryptographic source on Linux and macOS alike.
  if (::getentropy(segredo.data(), segredo.size()) != 0) std::abort();
  return segredo;
}

std::string emHex(const Segredo& segredo) {
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(segredo.data()), segredo.size()));
}

Servidor::Servidor() : impl_(std::make_unique<Impl>()) {}

Servidor::~Servidor() {
  parar();
  if (impl_->ouvinte >= 0) ::close(impl_->ouvinte);
}

Resultado<int> Servidor::escutar() {
  // Close-on-exec: adb's server, which outlives us, must never hold our port.
  int s = tcp::abrirSoquete(AF_INET, SOCK_STREAM, true);
  if (s < 0) return falha(erroDoSistema());
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endereco.sin_port = 0;
  socklen_t tamanho = sizeof endereco;
  if (::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      ::listen(s, kFilaDeConexoes) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    std::string texto = erroDoSistema();
    ::close(s);
    return falha(texto);
  }
  impl_->ouvinte = s;
  return ntohs(endereco.sin_port);
}

void Servidor::montar(Contexto contexto) {
  impl_->ctx = std::move(contexto);
  impl_->montarRotas();
}

Resultado<> Servidor::comecar() {
  if (impl_->daemon) return {};
  // Without our loopback listener (none bound, or handed to a start that failed) the library would
  // open one of its own on every address.
  if (impl_->ouvinte < 0) return falha("o servidor da página não começou");
  if (!impl_->prazos) impl_->prazos = std::make_unique<Prazos>(impl_->ctx.prazoDoPedido);
  // A thread per connection: the sweep holds its request for seconds and must not starve the
  // page. poll rather than select, since the sweep's sockets push descriptors past select's 1024.
  impl_->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
      &Impl::atender, impl_.get(),
      MHD_OPTION_LISTEN_SOCKET, impl_->ouvinte,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoriaPorConexao,
      MHD_OPTION_CONNECTION_TIMEOUT, kConexaoParadaSegundos,
      MHD_OPTION_CONNECTION_LIMIT, kMaximoDeConexoes,
      MHD_OPTION_THREAD_STACK_SIZE, impl_->ctx.pilhaDasConexoes,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::concluido, impl_.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &Prazos::notificar, impl_->prazos.get(),
      MHD_OPTION_URI_LOG_CALLBACK, &marcarCaminhoEscapado, nullptr,
      MHD_OPTION_END);
  // The listener is the library's from here on, whatever the outcome: some of its failure paths
  // close it themselves, so closing it again could close a descriptor that another thread opened.
  impl_->ouvinte = -1;
  if (!impl_->daemon) return falha("o servidor da página não começou");
  try {
    impl_->prazos->iniciar();
  } catch (const std::system_error&) {
    // Without a keeper, the library's silence limit still closes idle connections.
  }
  impl_->rodando = true;
  return {};
}

void Servidor::servir() {
  if (!comecar()) return;
  std::unique_lock trava(impl_->mu);
  impl_->parou.wait(trava, [&] { return impl_->parar; });
  trava.unlock();
  // Stops accepting, then waits for the connections' threads.
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
  impl_->prazos->parar();
  impl_->rodando = false;
}

bool Servidor::rodando() const { return impl_->rodando; }

void Servidor::parar() {
  {
    std::lock_guard trava(impl_->mu);
    impl_->parar = true;
  }
  impl_->parou.notify_all();
}

}  // namespace qrv::shell
