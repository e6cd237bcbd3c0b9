#include "portal/versoes.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {


class Versoes : public ComPortalFalso {
 protected:
  std::map<std::string, std::string> versoes() {
    auto documento = nlohmann::json::parse(portal::versoesEmJSON(portal::versoes()));
    std::map<std::string, std::string> chaves;
    for (const auto& [chave, valor] : documento.items()) {
      EXPECT_TRUE(valor.is_string()) << chave;
      chaves[chave] = valor.is_string() ? valor.get<std::string>() : "";
    }
    return chaves;
  }
};

constexpr const char* kInstalador = "/downloads/instalador_tv/versao.json";
constexpr const char* kTV = "/downloads/tv/versao.json";
constexpr const char* kLG = "/uploads/quorvanos-na-tv-lg.json";
constexpr const char* kRoku = "/uploads/quorvanos-na-tv-roku.json";

TEST_F(Versoes, RegrasDeCadaDocumento) {
  struct Caso {
    const char* nome;
    // Documents served; a path left out answers 404.
    std::map<std::string, std::string> documentos;
    std::map<std::string, std::string> esperado;
  };
  const Caso casos[] = {
      {"tudo publicado, instalador 10",
       {{kInstalador, R"({"versao":"1.9","numero":10})"},
        {kTV, R"({"versao":"3.2.1","numero":321})"},
        {kLG, R"({"versao":"3.2.1","mostra":"3.2"})"},
        {kRoku, R"J({"versao":"3.2.1","mostra":"3.2 (Roku)"})J"}},
       {{"instalador", "1.9"}, {"nova", ""}, {"publicada", "1.9"}, {"android", "3.2.1"}, {"lg", "3.2"},
        {"roku", "3.2 (Roku)"}}},
      {"instalador 11 é novo", {{kInstalador, R"({"versao":"2.0","numero":11})"}},
       {{"instalador", "1.9"}, {"nova", "2.0"}, {"publicada", "2.0"}}},
      {"instalador sem numero", {{kInstalador, R"({"versao":"2.0"})"}},
       {{"instalador", "1.9"}, {"nova", ""}, {"publicada", "2.0"}}},
      {"instalador com numero em texto é ilegível", {{kInstalador, R"({"versao":"2.0","numero":"11"})"}},
       {{"instalador", "1.9"}, {"nova", ""}}},
      {"lg só com versao", {{kLG, R"({"versao":"3.1"})"}}, {{"instalador", "1.9"}, {"nova", ""}, {"lg", "3.1"}}},
      {"lg com mostra vazio", {{kLG, R"({"versao":"3.1","mostra":""})"}},
       {{"instalador", "1.9"}, {"nova", ""}, {"lg", "3.1"}}},
      {"roku só com versao", {{kRoku, R"({"versao":"3.1"})"}}, {{"instalador", "1.9"}, {"nova", ""}, {"roku", ""}}},
      {"documentos que não são JSON",
       {{kInstalador, "<html>"}, {kTV, "x"}, {kLG, ""}, {kRoku, "{"}},
       {{"instalador", "1.9"}, {"nova", ""}}},
      {"nada publicado", {}, {{"instalador", "1.9"}, {"nova", ""}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    for (const char* caminho : {kInstalador, kTV, kLG, kRoku}) {
      auto it = caso.documentos.find(caminho);
      if (it == caso.documentos.end()) falso.remover(caminho);
      else falso.definir(caminho, {.Corpo = it->second});
    }
    EXPECT_EQ(versoes(), caso.esperado);
  }
}

TEST_F(Versoes, PortalForaDoAr) {
  PortaFechada fechada;
  apontarPara(fechada.endereco());
  EXPECT_EQ(portal::versoesEmJSON(portal::versoes()), R"({"instalador":"1.9","nova":""})");
}

TEST(VersoesEmJSON, SoEscreveOQueFoiLido) {
  struct Caso {
    const char* nome;
    portal::versoesConhecidas versoes;
    const char* esperado;
  };
  const Caso casos[] = {
      {"só as do instalador", {.Instalador = "1.9"}, R"({"instalador":"1.9","nova":""})"},
      {"todas, na ordem fixa",
       {.Instalador = "1.9", .Nova = "2.0", .Publicada = "2.0", .Android = "3", .LG = "3.1", .Roku = ""},
       R"({"instalador":"1.9","nova":"2.0","publicada":"2.0","android":"3","lg":"3.1","roku":""})"},
      {"UTF-8 inválido substituído", {.Instalador = "1.9", .LG = "3\xff"},
       "{\"instalador\":\"1.9\",\"nova\":\"\",\"lg\":\"3\xEF\xBF\xBD\"}"},
  };
  for (const Caso& caso : casos) EXPECT_EQ(portal::versoesEmJSON(caso.versoes), caso.esperado) << caso.nome;
}

TEST_F(Versoes, VersaoNoPortal) {
  auto tv = portal::versaoNoPortal("tv");
  ASSERT_TRUE(tv) << tv.error().texto;
  EXPECT_EQ(tv->Versao, "3.2.1");
  EXPECT_EQ(tv->Numero, 321);
  falso.definir(kInstalador, {.Status = 404});
  auto instalador = portal::versaoNoPortal("instalador_tv");
  ASSERT_FALSE(instalador);
  EXPECT_EQ(instalador.error().texto, falso.endereco() + kInstalador + " respondeu 404");
}

}  // namespace
}  // namespace qrv::teste
