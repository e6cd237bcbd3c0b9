#include "base/http.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <mutex>

#include "base/texto.h"
#include "base/textos_do_sistema.h"

namespace qrv::http {

namespace {

void iniciarCurl() {
  // curl_global_init is not thread-safe; run it once before the first client.
  static std::once_flag feito;
  std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Fim {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

MotivoDaFalha motivoDe(CURLcode codigo) {
  switch (codigo) {
    case CURLE_OK: return MotivoDaFalha::Nenhum;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return MotivoDaFalha::SemConexao;
    case CURLE_OPERATION_TIMEDOUT: return MotivoDaFalha::TempoEsgotado;
    default: return MotivoDaFalha::Outro;
  }
}

// What an exchange sends, beyond the pedido: nothing (GET), a body, or a multipart form.
struct Envio {
  std::optional<std::string_view> corpo;
  const std::vector<ParteDoFormulario>* partes = nullptr;
};

// State shared with curl's callbacks during one exchange.
struct Troca {
  CURL* curl = nullptr;
  bool segue = true;      // redirects are followed
  bool temLocal = false;  // the current header block has a Location
  ListaDeCabecalhos cabecalhos;
  const Fluxo* fluxo = nullptr;
  bool comecou = false;
  std::optional<Erro> erroDoChamador;
};

bool comecar(Troca& troca);

// An upload is what the user waits for while it lasts; the answer that follows it is short.
int aoProgredir(void* usuario, curl_off_t totalRecebido, curl_off_t recebido, curl_off_t totalEnviado,
                curl_off_t enviado) {
  const auto& pedido = *static_cast<const Pedido*>(usuario);
  if (pedido.Parar && pedido.Parar()) return 1;
  if (!pedido.Progresso) return 0;
  auto natural = [](curl_off_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : std::uint64_t{0}; };
  if (totalEnviado > 0) pedido.Progresso(natural(enviado), natural(totalEnviado));
  else if (recebido > 0 || totalRecebido > 0) pedido.Progresso(natural(recebido), natural(totalRecebido));
  return 0;
}

size_t aoReceberCabecalho(char* dados, size_t, size_t tamanho, void* usuario) {
  auto* troca = static_cast<Troca*>(usuario);
  std::string_view linha(dados, tamanho);
  // A status line starts a new answer (a redirect, or a 100 Continue): forget earlier headers.
  if (linha.starts_with("HTTP/")) {
    troca->cabecalhos.clear();
    troca->temLocal = false;
    return tamanho;
  }
  if (aparar(linha).empty()) {
    // The end of a header block. Unless curl is about to follow it elsewhere, this is the
    // answer: say so now, so that a body that never comes counts as a broken answer and not
    // as no answer at all.
    long status = 0;
    curl_easy_getinfo(troca->curl, CURLINFO_RESPONSE_CODE, &status);
    bool provisoria = status / 100 == 1;
    bool seguida = troca->segue && troca->temLocal && status / 100 == 3;
    if (!provisoria && !seguida && !comecar(*troca)) return CURL_WRITEFUNC_ERROR;
    return tamanho;
  }
  auto doisPontos = linha.find(':');
  if (doisPontos != std::string_view::npos) {
    std::string nome(aparar(linha.substr(0, doisPontos)));
    if (iguaisSemCaixa(nome, "Location")) troca->temLocal = true;
    troca->cabecalhos.emplace_back(std::move(nome), std::string(aparar(linha.substr(doisPontos + 1))));
  }
  return tamanho;
}

bool comecar(Troca& troca) {
  if (troca.comecou) return true;
  troca.comecou = true;
  long status = 0;
  curl_easy_getinfo(troca.curl, CURLINFO_RESPONSE_CODE, &status);
  if (auto r = troca.fluxo->inicio(status); !r) {
    troca.erroDoChamador = r.error();
    return false;
  }
  return true;
}

size_t aoReceberCorpo(char* dados, size_t, size_t tamanho, void* usuario) {
  auto* troca = static_cast<Troca*>(usuario);
  if (!comecar(*troca)) return CURL_WRITEFUNC_ERROR;
  if (auto r = troca->fluxo->pedaco(std::string_view(dados, tamanho)); !r) {
    troca->erroDoChamador = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return tamanho;
}

// An address from the network (an SSDP location, a catalogue entry, a redirect) must never make
// us read a local file or speak another protocol. The text form needs libcurl 7.85; the system
// libcurl of the first macOS 13 releases is older, refuses it as an unknown option and knows only
// the bit mask, deprecated since, which is then set instead of leaving every protocol allowed.
void soHttp(CURL* c) {
  if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK) {
    return;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
}

// libcurl's default receive buffer is 16 KiB: a package of tens of MiB then costs thousands of
// reads and as many small writes to its file, which on loopback or a fast LAN take longer than the
// transfer itself. 512 KiB is the largest every libcurl we build against accepts.
constexpr long kRecepcaoDeFluxo = 512 * 1024;

std::unique_ptr<CURL, Fim> novoCliente(const Pedido& pedido) {
  iniciarCurl();
  std::unique_ptr<CURL, Fim> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, pedido.Endereco.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(pedido.Limite.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, pedido.SeguirRedirecionamentos ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  soHttp(c);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pedido.ArquivoCA.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, pedido.ArquivoCA.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "QuorvanosTV/1.9");
  if (pedido.Progresso || pedido.Parar) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, aoProgredir);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&pedido)));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  return curl;
}

// `recepcao`, when not 0, is libcurl's receive buffer for this exchange.
Resultado<long> trocar(const Pedido& pedido, const Fluxo& fluxo, const Envio& envio, ListaDeCabecalhos* cabecalhos,
                       bool* respondeu, MotivoDaFalha* motivo = nullptr, long recepcao = 0) {
  auto curl = novoCliente(pedido);
  if (!curl) return falha("não consegui preparar a conexão");
  CURL* c = curl.get();
  if (recepcao > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, recepcao);

  std::unique_ptr<curl_slist, Fim> lista;
  for (const auto& [nome, valor] : pedido.Extras) {
    std::string linha = nome + ": " + valor;
    curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
    if (!nova) return falha("não consegui preparar a conexão");
    (void)lista.release();
    lista.reset(nova);
  }
  if (lista) curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
  if (envio.corpo) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envio.corpo->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, envio.corpo->data());
  }
  std::unique_ptr<curl_mime, Fim> formulario;
  if (envio.partes) {
    formulario.reset(curl_mime_init(c));
    if (!formulario) return falha("não consegui preparar a conexão");
    for (const auto& parte : *envio.partes) {
      curl_mimepart* p = curl_mime_addpart(formulario.get());
      if (!p || curl_mime_name(p, parte.Nome.c_str()) != CURLE_OK) return falha("não consegui preparar a conexão");
      CURLcode r = CURLE_OK;
      if (parte.Arquivo.empty()) {
        r = curl_mime_data(p, parte.Valor.data(), parte.Valor.size());
      } else {
        r = curl_mime_filedata(p, parte.Arquivo.c_str());
        if (r == CURLE_OK) r = curl_mime_filename(p, parte.NomeDoArquivo.c_str());
        if (r == CURLE_OK && !parte.Tipo.empty()) r = curl_mime_type(p, parte.Tipo.c_str());
      }
      if (r != CURLE_OK) return falha(parte.Arquivo.string() + ": " + curl_easy_strerror(r));
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, formulario.get());
  }

  Troca troca;
  troca.curl = c;
  troca.fluxo = &fluxo;
  troca.segue = pedido.SeguirRedirecionamentos;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, aoReceberCabecalho);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &troca);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, aoReceberCorpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &troca);

  char detalhe[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalhe);
  CURLcode codigo = curl_easy_perform(c);

  // An empty body never reaches the write callback; the answer still has to be announced.
  if (codigo == CURLE_OK) comecar(troca);
  if (respondeu) *respondeu = troca.comecou;
  if (motivo) *motivo = troca.erroDoChamador ? MotivoDaFalha::Outro : motivoDe(codigo);
  if (cabecalhos) *cabecalhos = std::move(troca.cabecalhos);
  if (troca.erroDoChamador) return std::unexpected(*troca.erroDoChamador);
  if (codigo != CURLE_OK) {
    long erroDaConexao = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &erroDaConexao);
    return falha(explicarFalhaDaTransferencia(codigo, detalhe, static_cast<int>(erroDaConexao)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Collects the body in memory up to the pedido's cap. Reaching the cap ends the exchange, and a
// break in the body keeps what came before it: both still give an answer.
Resultado<Resposta> trocarEmMemoria(const Pedido& pedido, const Envio& envio, MotivoDaFalha* motivo = nullptr) {
  Resposta resposta;
  bool cheio = false;
  Fluxo fluxo{
      .inicio = [&](long status) -> Resultado<> {
        resposta.Status = status;
        return {};
      },
      .pedaco = [&](std::string_view pedaco) -> Resultado<> {
        size_t cabe = pedido.Teto - resposta.Corpo.size();
        if (pedaco.size() >= cabe) {
          resposta.Corpo.append(pedaco.substr(0, cabe));
          cheio = true;
          return falha("cheio");
        }
        resposta.Corpo.append(pedaco);
        return {};
      },
  };
  bool respondeu = false;
  auto r = trocar(pedido, fluxo, envio, &resposta.Cabecalhos, &respondeu, motivo);
  if (!r && !cheio) {
    if (!respondeu) return std::unexpected(r.error());
    resposta.Interrupcao = r.error().texto;
  }
  if (motivo && (r || cheio || respondeu)) *motivo = MotivoDaFalha::Nenhum;
  return resposta;
}

}  // namespace

std::string Resposta::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : Cabecalhos) {
    if (iguaisSemCaixa(n, nome)) return v;
  }
  return {};
}

Resultado<Resposta> obter(const Pedido& pedido) { return trocarEmMemoria(pedido, Envio{}); }

Resultado<Resposta> postar(const Pedido& pedido, std::string_view corpo, MotivoDaFalha* motivo) {
  return trocarEmMemoria(pedido, Envio{.corpo = corpo, .partes = nullptr}, motivo);
}

Resultado<Resposta> postarFormulario(const Pedido& pedido, const std::vector<ParteDoFormulario>& partes,
                                     MotivoDaFalha* motivo) {
  return trocarEmMemoria(pedido, Envio{.corpo = std::nullopt, .partes = &partes}, motivo);
}

Resultado<long> obterEmFluxo(const Pedido& pedido, const Fluxo& fluxo, bool* respondeu) {
  return trocar(pedido, fluxo, Envio{}, nullptr, respondeu, nullptr, kRecepcaoDeFluxo);
}

}  // namespace qrv::http
