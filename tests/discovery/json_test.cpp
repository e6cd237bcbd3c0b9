#include <gtest/gtest.h>

#include "discovery/procurar.h"

namespace qrv::discovery {
namespace {

TEST(TvsEmJSON, Formas) {
  struct Caso {
    const char* nome;
    std::vector<TV> tvs;
    std::string esperado;
  };
  const Caso casos[] = {
      {"no television", {}, R"({"tvs":null})"},
      {"ports answered, in key order",
       {{.IP = "192.168.0.9", .Nome = "Sala", .Marca = "TCL Roku TV", .Modelo = "43S5200", .Tipo = "roku", .Pronta = true,
         .Portas = std::vector{8060}}},
       R"({"tvs":[{"ip":"192.168.0.9","nome":"Sala","marca":"TCL Roku TV","modelo":"43S5200","tipo":"roku","pronta":true,"portas":[8060]}]})"},
      {"found by SSDP alone",
       {{.IP = "10.0.0.2", .Nome = "TV em 10.0.0.2", .Marca = "", .Modelo = "", .Tipo = "lg", .Pronta = false,
         .Portas = std::nullopt},
        {.IP = "10.0.0.3", .Nome = "x", .Marca = "", .Modelo = "", .Tipo = "android", .Pronta = false,
         .Portas = std::vector{5555, 8008}}},
       R"({"tvs":[{"ip":"10.0.0.2","nome":"TV em 10.0.0.2","marca":"","modelo":"","tipo":"lg","pronta":false,"portas":null},)"
       R"({"ip":"10.0.0.3","nome":"x","marca":"","modelo":"","tipo":"android","pronta":false,"portas":[5555,8008]}]})"},
      {"quotes escaped, markup left to the web layer, invalid UTF-8 replaced",
       {{.IP = "10.0.0.4", .Nome = "\"<b>\" & \xff", .Marca = "Sa\xc3\xa3o", .Modelo = "", .Tipo = "samsung", .Pronta = false,
         .Portas = std::nullopt}},
       "{\"tvs\":[{\"ip\":\"10.0.0.4\",\"nome\":\"\\\"<b>\\\" & \xef\xbf\xbd\",\"marca\":\"Sa\xc3\xa3o\",\"modelo\":\"\","
       "\"tipo\":\"samsung\",\"pronta\":false,\"portas\":null}]}"},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(tvsEmJSON(caso.tvs), caso.esperado) << caso.nome;
  }
}

}  // namespace
}  // namespace qrv::discovery
