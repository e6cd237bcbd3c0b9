#include "base/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, Profundidade) {
  struct Caso {
    const char* texto;
    size_t esperada;
  } casos[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {"[[1],[2,[3]]]", 3},
      {R"({"a":"[[[[{{{"})", 1},  // brackets inside strings do not count
      {R"(["a\"[[[", []])", 2},    // nor after an escaped quote
      {"]]]][", 1},                 // stray closers do not go below zero
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(qrv::json::profundidade(caso.texto), caso.esperada) << caso.texto;
  }
  EXPECT_EQ(qrv::json::profundidade(std::string(1'000'000, '[')), 1'000'000u);
}

TEST(Json, EscaparParaHTML) {
  struct Caso {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {R"({"nome":"<img src=x onerror=alert(1)>"})", R"({"nome":"\u003cimg src=x onerror=alert(1)\u003e"})"},
      {R"(["a&b"])", R"(["a\u0026b"])"},
      {"[\"linha\xE2\x80\xA8nova\xE2\x80\xA9\"]", R"(["linha\u2028nova\u2029"])"},
      {"[\"ação ✓\"]", "[\"ação ✓\"]"},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(qrv::json::escaparParaHTML(caso.entrada), caso.saida) << caso.entrada;
  }
}

}  // namespace
