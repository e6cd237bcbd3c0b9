#include "base/texto.h"

#include <gtest/gtest.h>

namespace {

TEST(CodificarNaURL, SoOsLivresPassamComoSao) {
  struct Caso {
    const char* nome;
    std::string texto, livres, esperado;
  } casos[] = {
      {"não reservados", "AZaz09-._~", "", "AZaz09-._~"},
      {"espaço", "a b", "", "a%20b"},
      {"mais e igual", "a+b=c&d", "", "a%2Bb%3Dc%26d"},
      {"barra numa consulta", "a/b", "", "a%2Fb"},
      {"barra num caminho", "/Application Support/abrir.html", "/", "/Application%20Support/abrir.html"},
      {"UTF-8", "ção", "", "%C3%A7%C3%A3o"},
      {"bytes de controle", std::string("\0\n\x7f", 3), "", "%00%0A%7F"},
      {"por cento", "%41", "", "%2541"},
      {"vazio", "", "", ""},
  };
  for (const auto& caso : casos) EXPECT_EQ(qrv::codificarNaURL(caso.texto, caso.livres), caso.esperado) << caso.nome;
}

}  // namespace
