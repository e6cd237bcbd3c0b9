#include "shell/pedido.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/json.h"
#include "base/texto.h"

namespace qrv::shell {

namespace {

constexpr const char* kTVInvalida = "TV inválida";
constexpr const char* kPortaOuCodigo = "porta ou código inválido";
constexpr size_t kMaximoPorta = 5;
constexpr size_t kMaximoCodigo = 8;

void lerTexto(const nlohmann::ordered_json& valor, std::string& campo) {
  if (valor.is_string()) campo = valor.get<std::string>();
}

}  // namespace

pedidoDeInstalacao lerPedido(std::string_view corpo) {
  pedidoDeInstalacao pedido;
  if (json::profundidade(corpo) > json::kProfundidadeMaxima) return pedido;
  nlohmann::ordered_json documento;
  try {
    // Only the first JSON value counts; what follows it is not read.
    std::istringstream entrada{std::string(corpo)};
    entrada >> documento;
  } catch (const nlohmann::json::exception&) {
    return pedido;
  }
  if (!documento.is_object()) return pedido;
  // In document order, so that of two keys differing only in case the later one wins.
  for (const auto& [chave, valor] : documento.items()) {
    if (iguaisSemCaixa(chave, "IP")) lerTexto(valor, pedido.IP);
    else if (iguaisSemCaixa(chave, "Tipo")) lerTexto(valor, pedido.Tipo);
    else if (iguaisSemCaixa(chave, "Senha")) lerTexto(valor, pedido.Senha);
    else if (iguaisSemCaixa(chave, "Porta")) lerTexto(valor, pedido.Porta);
    else if (iguaisSemCaixa(chave, "Codigo")) lerTexto(valor, pedido.Codigo);
    else if (iguaisSemCaixa(chave, "Apps")) {
      if (valor.is_array()) {
        pedido.Apps.clear();
        for (const auto& item : valor) pedido.Apps.push_back(item.is_string() ? item.get<std::string>() : std::string());
      } else if (valor.is_null()) {
        pedido.Apps.clear();
      }
    }
  }
  return pedido;
}

static bool ehIPv4(std::string_view texto) {
  int partes = 0;
  while (true) {
    size_t fim = texto.find('.');
    std::string_view parte = texto.substr(0, fim);
    if (parte.empty() || parte.size() > 3 || (parte.size() > 1 && parte[0] == '0')) return false;
    int valor = 0;
    for (char c : parte) {
      if (c < '0' || c > '9') return false;
      valor = valor * 10 + (c - '0');
    }
    if (valor > 255) return false;
    ++partes;
    if (fim == std::string_view::npos) break;
    texto.remove_prefix(fim + 1);
  }
  return partes == 4;
}

bool ehEnderecoIP(std::string_view texto) {
  if (texto.find(':') == std::string_view::npos) return ehIPv4(texto);
  if (texto.find('%') != std::string_view::npos || texto.size() > 45) return false;
  in6_addr endereco;
  return ::inet_pton(AF_INET6, std::string(texto).c_str(), &endereco) == 1;
}

bool soNumeros(std::string_view texto, size_t maximo) {
  if (texto.size() > maximo) return false;
  for (char c : texto) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> conferirPedido(const pedidoDeInstalacao& pedido) {
  if (!ehEnderecoIP(pedido.IP)) return kTVInvalida;
  if (pedido.Tipo != "android" && pedido.Tipo != "lg" && pedido.Tipo != "roku") return kTVInvalida;
  if (!soNumeros(pedido.Porta, kMaximoPorta) || !soNumeros(pedido.Codigo, kMaximoCodigo)) return kPortaOuCodigo;
  return std::nullopt;
}

}  // namespace qrv::shell
