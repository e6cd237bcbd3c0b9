#include "portal/lerjson.h"

#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <variant>

#include "base/http.h"
#include "base/json.h"
#include "base/texto.h"

namespace qrv::portal {

namespace {

using JSON = nlohmann::ordered_json;  // keeps the document's key order, so a later duplicate wins

constexpr const char* kRespondeu = "%s respondeu %d";
constexpr const char* kIlegivel = "o documento de %s %s";
constexpr std::string_view kInvalido = "não é JSON válido";
constexpr std::string_view kGrande = "é grande demais";

// Invalid UTF-8 from outside becomes U+FFFD, one per bad byte, instead of making the whole
// document unreadable: a catalogue saved in Latin-1 still lists its apps.
std::string utf8Valido(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  size_t i = 0;
  while (i < texto.size()) {
    auto c = static_cast<unsigned char>(texto[i]);
    size_t tamanho = 0;
    unsigned char minimo = 0x80, maximo = 0xBF;  // range of the second byte
    if (c < 0x80) tamanho = 1;
    else if (c >= 0xC2 && c <= 0xDF) tamanho = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      tamanho = 3;
      if (c == 0xE0) minimo = 0xA0;  // overlong
      if (c == 0xED) maximo = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      tamanho = 4;
      if (c == 0xF0) minimo = 0x90;  // overlong
      if (c == 0xF4) maximo = 0x8F;  // above U+10FFFF
    }
    bool bom = tamanho > 0 && i + tamanho <= texto.size();
    for (size_t k = 1; bom && k < tamanho; ++k) {
      auto seguinte = static_cast<unsigned char>(texto[i + k]);
      bom = k == 1 ? (seguinte >= minimo && seguinte <= maximo) : (seguinte >= 0x80 && seguinte <= 0xBF);
    }
    if (bom) {
      saida.append(texto.substr(i, tamanho));
      i += tamanho;
    } else {
      saida += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return saida;
}

// The first JSON value of the text; what follows it is ignored.
Resultado<JSON> primeiroValor(std::string_view corpo) {
  if (qrv::json::profundidade(corpo) > qrv::json::kProfundidadeMaxima) return falha(std::string(kInvalido));
  std::istringstream entrada(utf8Valido(corpo));
  JSON valor;
  try {
    entrada >> valor;
  } catch (const nlohmann::json::exception&) {
    return falha(std::string(kInvalido));
  }
  return valor;
}

// A record field and where its value goes.
struct Campo {
  std::string_view chave;
  std::variant<std::string*, long long*, bool*> destino;
};

// Fills one field. null leaves it as it was; a value of another type is an error and leaves it too.
bool preencher(const JSON& valor, std::string* destino) {
  if (!valor.is_string()) return false;
  *destino = valor.get<std::string>();
  return true;
}
bool preencher(const JSON& valor, long long* destino) {
  if (valor.is_number_unsigned()) {
    if (valor.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return false;
  } else if (!valor.is_number_integer()) {
    return false;
  }
  *destino = valor.get<long long>();
  return true;
}
bool preencher(const JSON& valor, bool* destino) {
  if (!valor.is_boolean()) return false;
  *destino = valor.get<bool>();
  return true;
}

std::string tipoErrado(std::string_view chave) { return formatar("tem \"%.*s\" de tipo errado", static_cast<int>(chave.size()), chave.data()); }

// Decodes an object into the fields, remembering only the first error and going on after it.
void decodificarObjeto(const JSON& objeto, std::span<const Campo> campos, std::optional<std::string>& erro) {
  if (objeto.is_null()) return;
  if (!objeto.is_object()) {
    if (!erro) erro = "não é um objeto";
    return;
  }
  for (const auto& [chave, valor] : objeto.items()) {
    for (const Campo& campo : campos) {
      if (!iguaisSemCaixa(chave, campo.chave)) continue;
      bool certo = valor.is_null() || std::visit([&](auto* destino) { return preencher(valor, destino); }, campo.destino);
      if (!certo && !erro) erro = tipoErrado(campo.chave);
      break;
    }
  }
}

Resultado<> resultado(const std::optional<std::string>& erro) {
  if (erro) return falha(*erro);
  return {};
}

// A document that is one flat record.
Resultado<> decodificarRegistro(std::string_view corpo, std::span<const Campo> campos) {
  auto documento = primeiroValor(corpo);
  if (!documento) return std::unexpected(documento.error());
  std::optional<std::string> erro;
  decodificarObjeto(*documento, campos, erro);
  return resultado(erro);
}

void decodificarApp(const JSON& valor, appDaTV& app, std::optional<std::string>& erro) {
  const Campo campos[] = {
      {"chave", &app.Chave}, {"nome", &app.Nome},   {"resumo", &app.Resumo}, {"pacote", &app.Pacote},
      {"versao", &app.Versao}, {"numero", &app.Numero}, {"cor", &app.Cor},   {"icone", &app.Icone},
      {"baixar", &app.Baixar}, {"dica", &app.Dica},   {"lg", &app.LG},       {"ipk", &app.Ipk},
  };
  decodificarObjeto(valor, campos, erro);
}

// GET with the status and size rules; the body of a 200 answer.
Resultado<std::string> lerCorpo(const std::string& endereco, std::chrono::milliseconds limite) {
  http::Pedido pedido;
  pedido.Endereco = endereco;
  pedido.Limite = limite;
  pedido.Teto = kTetoJSON + 1;  // one byte more tells a document at the cap from a larger one
  auto resposta = http::obter(pedido);
  if (!resposta) return std::unexpected(resposta.error());
  if (resposta->Status != 200) {
    return falha(formatar(kRespondeu, endereco.c_str(), static_cast<int>(resposta->Status)));
  }
  if (!resposta->Interrupcao.empty()) return falha(resposta->Interrupcao);
  if (resposta->Corpo.size() > kTetoJSON) {
    return falha(formatar(kIlegivel, endereco.c_str(), std::string(kGrande).c_str()));
  }
  return std::move(resposta->Corpo);
}

template <class Registro>
Resultado<> lerEDecodificar(const std::string& endereco, Registro& registro, std::chrono::milliseconds limite) {
  auto corpo = lerCorpo(endereco, limite);
  if (!corpo) return std::unexpected(corpo.error());
  if (auto r = decodificarJSON(*corpo, registro); !r) {
    return falha(formatar(kIlegivel, endereco.c_str(), r.error().texto.c_str()));
  }
  return {};
}

}  // namespace

Resultado<> decodificarJSON(std::string_view corpo, catalogoDeApps& registro) {
  auto documento = primeiroValor(corpo);
  if (!documento) return std::unexpected(documento.error());
  std::optional<std::string> erro;
  if (!documento->is_null() && !documento->is_object()) return falha("não é um objeto");
  if (documento->is_null()) return {};
  for (const auto& [chave, valor] : documento->items()) {
    if (!iguaisSemCaixa(chave, "apps")) continue;
    if (valor.is_null()) {
      registro.Apps.clear();
    } else if (!valor.is_array()) {
      if (!erro) erro = tipoErrado("apps");
    } else {
      std::vector<appDaTV> apps(valor.size());
      for (size_t i = 0; i < valor.size(); ++i) decodificarApp(valor[i], apps[i], erro);
      registro.Apps = std::move(apps);
    }
  }
  return resultado(erro);
}

Resultado<> decodificarJSON(std::string_view corpo, versaoPublicada& registro) {
  const Campo campos[] = {{"versao", &registro.Versao}, {"numero", &registro.Numero}};
  return decodificarRegistro(corpo, campos);
}

Resultado<> decodificarJSON(std::string_view corpo, versaoDoApp& registro) {
  const Campo campos[] = {{"versao", &registro.Versao}, {"mostra", &registro.Mostra}};
  return decodificarRegistro(corpo, campos);
}

Resultado<> lerJSON(const std::string& endereco, catalogoDeApps& registro, std::chrono::milliseconds limite) {
  return lerEDecodificar(endereco, registro, limite);
}
Resultado<> lerJSON(const std::string& endereco, versaoPublicada& registro, std::chrono::milliseconds limite) {
  return lerEDecodificar(endereco, registro, limite);
}
Resultado<> lerJSON(const std::string& endereco, versaoDoApp& registro, std::chrono::milliseconds limite) {
  return lerEDecodificar(endereco, registro, limite);
}

}  // namespace qrv::portal
