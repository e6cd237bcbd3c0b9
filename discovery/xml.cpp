#include "discovery/xml.h"

#include <pugixml.hpp>

#include "base/texto.h"

namespace qrv::discovery {

namespace {

std::string_view nomeLocal(std::string_view nome) {
  auto doisPontos = nome.rfind(':');
  return doisPontos == std::string_view::npos ? nome : nome.substr(doisPontos + 1);
}

pugi::xml_node filhoPorNome(pugi::xml_node pai, std::string_view nome) {
  for (pugi::xml_node filho : pai.children()) {
    if (filho.type() == pugi::node_element && nomeLocal(filho.name()) == nome) return filho;
  }
  return {};
}

// All character data directly inside the element (text and CDATA), not that of its children.
std::string textoProprio(pugi::xml_node elemento) {
  std::string texto;
  for (pugi::xml_node filho : elemento.children()) {
    if (filho.type() == pugi::node_pcdata || filho.type() == pugi::node_cdata) texto += filho.value();
  }
  return texto;
}

}  // namespace

Resultado<std::map<std::string, std::string>> textosDosFilhos(std::string_view xml,
                                                               std::initializer_list<std::string_view> caminho) {
  pugi::xml_document documento;
  // No DTD handling: pugixml never expands entities other than the five predefined ones and
  // character references, so an entity bomb stays inert text. Whitespace-only text is kept
  // because values are used unchanged.
  unsigned bandeiras = pugi::parse_default | pugi::parse_ws_pcdata;
  pugi::xml_parse_result lido = documento.load_buffer(xml.data(), xml.size(), bandeiras, pugi::encoding_auto);
  if (!lido) return falha(formatar("o XML não pôde ser lido: %s", lido.description()));

  std::map<std::string, std::string> saida;
  pugi::xml_node atual = documento.document_element();
  for (std::string_view passo : caminho) {
    atual = filhoPorNome(atual, passo);
    if (!atual) return saida;
  }
  for (pugi::xml_node filho : atual.children()) {
    if (filho.type() != pugi::node_element) continue;
    saida.emplace(std::string(nomeLocal(filho.name())), textoProprio(filho));
  }
  return saida;
}

}  // namespace qrv::discovery
