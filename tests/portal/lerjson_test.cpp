#include "portal/lerjson.h"

#include <gtest/gtest.h>

#include "base/texto.h"
#include "portal/catalogo.h"
#include "portal/versoes.h"
#include "tests/portal/ambiente.h"

namespace qrv::teste {
namespace {

using portal::decodificarJSON;
using portal::versaoPublicada;
using namespace std::chrono_literals;

TEST(DecodificarJSON, VersaoPublicada) {
  struct Caso {
    const char* nome;
    std::string corpo;
    bool lido;
    versaoPublicada esperado;  // the record started as {"antiga", 7}
  };
  const Caso casos[] = {
      {"completo", R"({"versao":"2.0","numero":11})", true, {"2.0", 11}},
      {"chaves em outra caixa", R"({"VERSAO":"2.0","Numero":11})", true, {"2.0", 11}},
      {"chave ausente deixa o campo", R"({"versao":"2.0"})", true, {"2.0", 7}},
      {"chaves desconhecidas ignoradas", R"({"x":[1,{"y":2}],"versao":"2.0","z":null})", true, {"2.0", 7}},
      {"null deixa o campo", R"({"versao":null,"numero":null})", true, {"antiga", 7}},
      {"documento null", "null", true, {"antiga", 7}},
      {"só o primeiro valor conta", R"({"versao":"2.0"} {"versao":"3.0"})", true, {"2.0", 7}},
      {"lixo depois do valor", R"({"numero":3}<html>)", true, {"antiga", 3}},
      {"repetida: a última vale", R"({"versao":"1","Versao":"2"})", true, {"2", 7}},
      {"UTF-8 inválido vira U+FFFD", "{\"versao\":\"a\xff" "b\"}", true, {"a\xEF\xBF\xBD" "b", 7}},
      {"numero negativo", R"({"numero":-3})", true, {"antiga", -3}},
      {"numero em texto", R"({"versao":"2.0","numero":"11"})", false, {"2.0", 7}},
      {"numero com fração", R"({"numero":10.5})", false, {"antiga", 7}},
      {"numero acima de 64 bits", R"({"numero":99999999999999999999})", false, {"antiga", 7}},
      {"versao numérica", R"({"versao":2})", false, {"antiga", 7}},
      {"lista no lugar do objeto", R"([{"versao":"2.0"}])", false, {"antiga", 7}},
      {"texto no lugar do objeto", R"("2.0")", false, {"antiga", 7}},
      {"vazio", "", false, {"antiga", 7}},
      {"cortado", R"({"versao":"2.)", false, {"antiga", 7}},
      {"HTML", "<html><body>404</body></html>", false, {"antiga", 7}},
      {"aninhado demais", R"({"x":)" + std::string(65, '[') + std::string(65, ']') + R"(,"versao":"2"})", false,
       {"antiga", 7}},
      {"aninhado no limite", R"({"x":)" + std::string(63, '[') + std::string(63, ']') + R"(,"versao":"2"})", true,
       {"2", 7}},
      {"texto no teto", R"({"versao":")" + std::string(portal::kTetoDoTexto, 'v') + R"("})", true,
       {std::string(portal::kTetoDoTexto, 'v'), 7}},
      {"texto acima do teto", R"({"numero":1,"versao":")" + std::string(portal::kTetoDoTexto + 1, 'v') + R"("})",
       false, {"antiga", 7}},
      {"chave acima do teto", R"({"numero":1,")" + std::string(portal::kTetoDoTexto + 1, 'k') + R"(":1})", false,
       {"antiga", 7}},
      {"U+FFFD conta três bytes no teto",
       R"({"numero":1,"versao":")" + std::string(portal::kTetoDoTexto / 3 + 1, '\xff') + R"("})", false,
       {"antiga", 7}},
      {"número acima do teto", R"({"versao":"2","numero":)" + std::string(portal::kTetoDoTexto + 1, '1') + "}", false,
       {"antiga", 7}},
      {"texto longo depois do primeiro valor", R"({"numero":3} ")" + std::string(portal::kTetoDoTexto + 1, 'v'),
       true, {"antiga", 3}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    versaoPublicada versao{"antiga", 7};
    auto r = decodificarJSON(caso.corpo, versao);
    EXPECT_EQ(r.has_value(), caso.lido);
    EXPECT_EQ(versao.Versao, caso.esperado.Versao);
    EXPECT_EQ(versao.Numero, caso.esperado.Numero);
  }
}

TEST(DecodificarJSON, VersaoDoAppECatalogo) {
  portal::versaoDoApp lg;
  ASSERT_TRUE(decodificarJSON(R"({"Versao":"3.2.1","MOSTRA":"3.2","outra":1})", lg));
  EXPECT_EQ(lg.Versao, "3.2.1");
  EXPECT_EQ(lg.Mostra, "3.2");

  portal::catalogoDeApps catalogo;
  ASSERT_TRUE(decodificarJSON(R"({"APPS":[{"Chave":"tv","LG":true,"Numero":5,"IPK":"i"},null,{}]})", catalogo));
  ASSERT_EQ(catalogo.Apps.size(), 2u);
  EXPECT_EQ(catalogo.Apps[0].Chave, "tv");
  EXPECT_TRUE(catalogo.Apps[0].LG);
  EXPECT_EQ(catalogo.Apps[0].Numero, 5);
  EXPECT_EQ(catalogo.Apps[0].Ipk, "i");
  EXPECT_EQ(catalogo.Apps[1], portal::appDaTV{});
}

// {"apps":[ each of `entradas` ]}.
std::string catalogoCom(size_t quantas, const std::string& entrada) {
  std::string texto = R"({"apps":[)";
  for (size_t i = 0; i < quantas; ++i) texto += (i ? "," : "") + entrada;
  return texto + "]}";
}

std::string numeradas(size_t quantas) {
  std::string texto = R"({"apps":[)";
  for (size_t i = 0; i < quantas; ++i) texto += formatar(R"(%s{"chave":"a%zu"})", i ? "," : "", i);
  return texto + "]}";
}

TEST(DecodificarJSON, EntradasDoCatalogo) {
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* erro;             // nullptr when read without error
    std::vector<std::string> chaves;  // of the entries kept; the record started with one entry "velha"
  };
  std::vector<std::string> quinhentas;
  for (size_t i = 0; i < portal::kAppsNoCatalogo; ++i) quinhentas.push_back(formatar("a%zu", i));
  const Caso casos[] = {
      {"null entre as entradas é deixado de fora", R"({"apps":[null,{"chave":"a"},null]})", nullptr, {"a"}},
      {"número no lugar de uma entrada", R"({"apps":[0,{"chave":"a"},0]})", "não é um objeto", {"a"}},
      {"lista no lugar de uma entrada", R"({"apps":[[{"chave":"x"}],{"chave":"a"}]})", "não é um objeto", {"a"}},
      {"só números", catalogoCom(1000, "0"), "não é um objeto", {}},
      {"até o teto", numeradas(portal::kAppsNoCatalogo), nullptr, quinhentas},
      {"além do teto fica de fora", numeradas(portal::kAppsNoCatalogo + 100), nullptr, quinhentas},
      {"apps repetida: a última vale", R"({"apps":[{"chave":"a"}],"Apps":[{"chave":"b"}]})", nullptr, {"b"}},
      {"apps null esvazia", R"({"apps":null})", nullptr, {}},
      {"apps de tipo errado deixa", R"({"apps":{"chave":"a"}})", "tem \"apps\" de tipo errado", {"velha"}},
      {"apps em texto deixa", R"({"apps":"a"})", "tem \"apps\" de tipo errado", {"velha"}},
      {"chave desconhecida com apps dentro",
       R"({"apps":[{"extra":{"apps":[1]},"chave":"a","mais":[[{}]]}],"x":{"apps":[]}})", nullptr, {"a"}},
      {"campo de tipo errado numa entrada", R"({"apps":[{"chave":"a","lg":"sim"},{"chave":"b"}]})",
       "tem \"lg\" de tipo errado", {"a", "b"}},
      {"cortado não muda nada", R"({"apps":[{"chave":"a"}],"x":)", "não é JSON válido", {"velha"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    portal::catalogoDeApps catalogo{.Apps = {portal::appDaTV{.Chave = "velha"}}};
    auto r = decodificarJSON(caso.corpo, catalogo);
    if (caso.erro) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto, caso.erro);
    } else {
      EXPECT_TRUE(r) << r.error().texto;
    }
    std::vector<std::string> chaves;
    for (const auto& app : catalogo.Apps) chaves.push_back(app.Chave);
    EXPECT_EQ(chaves, caso.chaves);
  }
}

class LerJSON : public ComPortalFalso {};

TEST_F(LerJSON, PeloPortal) {
  PortalFalso outro;
  outro.definir("/v.json", {.Corpo = R"({"versao":"9.9","numero":99})"});
  struct Caso {
    const char* nome;
    RespostaFalsa resposta;
    const char* erro;  // format with the address; nullptr when read; "*" for any error
    versaoPublicada esperado;
  };
  const Caso casos[] = {
      {"200", {.Corpo = R"({"versao":"2.0","numero":11})"}, nullptr, {"2.0", 11}},
      {"redirecionado para outra porta", {.Status = 302, .Local = outro.endereco() + "/v.json"}, nullptr, {"9.9", 99}},
      {"status 404", {.Status = 404, .Corpo = R"({"versao":"2.0"})"}, "%s respondeu 404", {}},
      {"status 503", {.Status = 503}, "%s respondeu 503", {}},
      {"redirecionado para um 404", {.Status = 302, .Local = outro.endereco() + "/nada"}, "%s respondeu 404", {}},
      {"não é JSON", {.Tipo = "text/html", .Corpo = "<html></html>"}, "o documento de %s não é JSON válido", {}},
      {"grande demais",
       {.Corpo = R"({"versao":")" + std::string(portal::kTetoJSON, '9') + "\"}"},
       "o documento de %s é grande demais",
       {}},
      {"tipo errado", {.Corpo = R"({"numero":"11"})"}, "o documento de %s tem \"numero\" de tipo errado", {}},
      {"texto longo demais",
       {.Corpo = R"({"versao":")" + std::string(portal::kTetoDoTexto + 1, '9') + "\"}"},
       "o documento de %s é grande demais",
       {}},
      {"corpo que trava", {.Corpo = R"({"versao":"2.0","numero":11})", .ParaApos = 10}, "*", {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    falso.definir("/v.json", caso.resposta);
    versaoPublicada versao;
    std::string endereco = falso.endereco() + "/v.json";
    auto inicio = std::chrono::steady_clock::now();
    auto r = portal::lerJSON(endereco, versao, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
    if (!caso.erro) {
      ASSERT_TRUE(r) << r.error().texto;
      EXPECT_EQ(versao.Versao, caso.esperado.Versao);
      EXPECT_EQ(versao.Numero, caso.esperado.Numero);
    } else {
      ASSERT_FALSE(r);
      if (std::string(caso.erro) != "*") {
        EXPECT_EQ(r.error().texto, formatar(caso.erro, endereco.c_str()));
      }
    }
  }
}

TEST_F(LerJSON, SemRespostaDaOErroDaPlataforma) {
  PortaFechada fechada;
  versaoPublicada versao;
  auto r = portal::lerJSON(fechada.endereco() + "/v.json", versao);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().texto.empty());
}

}  // namespace
}  // namespace qrv::teste
