#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/erro.h"

// Reading the small XML documents that devices serve, by local element names (a prefix such as
// "ns0:" is ignored, as namespaces are).
namespace qrv::discovery {

// The element children of the element reached from the root through `caminho` (local names,
// each the first such child), as local name to text. The text is the element's own character
// data, unchanged; of two children with one name the first counts. A missing step gives an
// empty map; only a text that is not XML is an error.
Resultado<std::map<std::string, std::string>> textosDosFilhos(std::string_view xml,
                                                               std::initializer_list<std::string_view> caminho);

}  // namespace qrv::discovery
