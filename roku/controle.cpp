/*
 * Drives a set through single HTTP exchanges with its control port. Requests start from one
 * builder that sets address and time limit; keys and launch share a sender that validates the
 * address first, while the app query validates it itself and uses GET. The developer-mode walk
 * repeats the single-key call, and the version lookup passes the fetched list to a parser that
 * needs no network.
 */
#include "roku/controle.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <thread>

#include "base/http.h"
#include "base/texto.h"

namespace qrv::roku {

namespace {

// The text has to go on ending in the status in parentheses: instalarRoku recognises a limited set
// by the ending "(403)".
constexpr const char* kTeclaRecusada = "a TV recusou a tecla (%ld)";

http::Pedido pedidoECP(const std::string& ip, std::string_view caminho, std::chrono::milliseconds limite) {
  http::Pedido pedido;
  pedido.Endereco = formatar("http://%s:%d%.*s", ip.c_str(), kPortaECP, static_cast<int>(caminho.size()), caminho.data());
  pedido.Limite = limite;
  return pedido;
}

// The body is of no interest: the first byte ends the exchange.
Resultado<http::Resposta> postarVazio(const std::string& ip, std::string_view caminho, std::chrono::milliseconds limite) {
  if (!enderecoValido(ip)) return falha("endereço inválido: " + ip);
  http::Pedido pedido = pedidoECP(ip, caminho, limite);
  // A redirected POST would arrive as a GET, which no set takes for a key: judge the 3xx itself.
  pedido.SeguirRedirecionamentos = false;
  pedido.Teto = 0;
  pedido.Extras = {{"Content-Type", "text/plain"}};
  return http::postar(pedido, "");
}

}  // namespace

bool enderecoValido(const std::string& ip) {
  // inet_pton accepts nothing around the four decimal parts, so a host name, port or slash is
  // turned away before the text is joined into a URL.
  in_addr ignorado{};
  return ::inet_pton(AF_INET, ip.c_str(), &ignorado) == 1;
}

void dormir(std::chrono::milliseconds tempo) { std::this_thread::sleep_for(tempo); }

Resultado<> teclaNaRoku(const std::string& ip, std::string_view tecla, std::chrono::milliseconds limite) {
  auto resposta = postarVazio(ip, "/keypress/" + std::string(tecla), limite);
  if (!resposta) return std::unexpected(resposta.error());
  if (resposta->Status >= 300) return falha(formatar(kTeclaRecusada, resposta->Status));
  return {};
}

Resultado<> abrirModoDesenvolvedorRoku(const std::string& ip, const Esperar& esperar, std::chrono::milliseconds limite) {
  for (std::string_view tecla : kSequenciaDoModoDesenvolvedor) {
    // The pause follows the last key too, so a full run with the default wait spends 10 x 400 ms =
    // 4 s on pauses alone.
    if (auto r = teclaNaRoku(ip, tecla, limite); !r) return r;
    esperar(kPausaEntreTeclas);
  }
  return {};
}

std::string versaoNaLista(std::string_view apps) {
  // <app id="dev" type="appl" subtype="rsga" version="1.2.3">Quorvanos na TV</app>
  static const RE2 padrao("<app id=\"dev\"[^>]*version=\"([^\"]*)\"[^>]*>([^<]*)<");
  std::string versao, nome;
  // [^>]* cannot leave the tag, so the version of a following app is never taken for this one.
  if (!RE2::PartialMatch(apps, padrao, &versao, &nome)) return {};
  // Any sideloaded app has the id "dev"; the name tells whose it is.
  if (nome.find("Quorvanos") == std::string::npos) return {};
  return versao;
}

std::string versaoNaRoku(const std::string& ip, std::chrono::milliseconds limite) {
  if (!enderecoValido(ip)) return {};
  http::Pedido pedido = pedidoECP(ip, "/query/apps", limite);
  pedido.Teto = kTetoApps;
  auto resposta = http::obter(pedido);
  if (!resposta) return {};
  return versaoNaLista(resposta->Corpo);
}

void teclaOuAbrir(const std::string& ip, std::chrono::milliseconds limite) { (void)postarVazio(ip, "/launch/dev", limite); }

}  // namespace qrv::roku
