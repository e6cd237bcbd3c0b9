#include "shell/pedido.h"

#include <gtest/gtest.h>

using qrv::shell::conferirPedido;
using qrv::shell::ehEnderecoIP;
using qrv::shell::lerPedido;
using qrv::shell::pedidoDeInstalacao;

namespace {

TEST(Pedido, LeituraDoCorpo) {
  struct Caso {
    const char* nome;
    std::string corpo;
    pedidoDeInstalacao esperado;
  } casos[] = {
      {"como a página envia",
       R"({"IP":"192.168.0.7","Tipo":"android","Senha":"","Porta":"37125","Codigo":"123456","Apps":["tv","pequenos"]})",
       {"192.168.0.7", "android", "", "37125", "123456", {"tv", "pequenos"}}},
      {"chaves em qualquer caixa", R"({"ip":"1.2.3.4","TIPO":"lg","senha":"ABC123"})", {"1.2.3.4", "lg", "ABC123", "", "", {}}},
      {"chaves desconhecidas ignoradas", R"({"IP":"1.2.3.4","Outra":{"x":[1]}})", {"1.2.3.4", "", "", "", "", {}}},
      {"tipo errado deixa só aquele campo vazio", R"({"IP":5,"Tipo":"roku","Porta":123,"Apps":"tv"})", {"", "roku", "", "", "", {}}},
      {"item de lista que não é texto", R"({"Apps":["tv",7,null]})", {"", "", "", "", "", {"tv", "", ""}}},
      {"json quebrado não preenche nada", R"({"IP":"1.2.3.4","Tipo":"lg")", {}},
      {"não é json", "IP=1.2.3.4", {}},
      {"vazio", "", {}},
      {"lista em vez de objeto", R"(["1.2.3.4"])", {}},
      {"só o primeiro valor conta", R"({"IP":"1.2.3.4"} lixo {"IP":"5.6.7.8"})", {"1.2.3.4", "", "", "", "", {}}},
      {"a última de duas chaves iguais vence", R"({"ip":"1.1.1.1","IP":"2.2.2.2"})", {"2.2.2.2", "", "", "", "", {}}},
      {"bytes que não são UTF-8", "{\"IP\":\"\xff\xfe\"}", {}},
      {"aninhamento hostil", std::string(100000, '[') , {}},
  };
  for (const auto& caso : casos) {
    auto p = lerPedido(caso.corpo);
    EXPECT_EQ(p.IP, caso.esperado.IP) << caso.nome;
    EXPECT_EQ(p.Tipo, caso.esperado.Tipo) << caso.nome;
    EXPECT_EQ(p.Senha, caso.esperado.Senha) << caso.nome;
    EXPECT_EQ(p.Porta, caso.esperado.Porta) << caso.nome;
    EXPECT_EQ(p.Codigo, caso.esperado.Codigo) << caso.nome;
    EXPECT_EQ(p.Apps, caso.esperado.Apps) << caso.nome;
  }
}

TEST(Pedido, EnderecoIP) {
  struct Caso {
    const char* texto;
    bool valido;
  } casos[] = {
      {"192.168.0.7", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"::1", true},
      {"fe80::1", true}, {"::ffff:192.168.0.1", true}, {"2001:db8::8a2e:370:7334", true},
      {"", false}, {"192.168.0", false}, {"192.168.0.7.1", false}, {"192.168.00.7", false},
      {"01.2.3.4", false}, {"256.1.1.1", false}, {"1.2.3.-4", false}, {"1.2.3.4 ", false},
      {" 1.2.3.4", false}, {"1..2.3", false}, {"tv.local", false}, {"fe80::1%eth0", false},
      {"1.2.3.4:5555", false}, {"::g", false},
  };
  for (const auto& caso : casos) EXPECT_EQ(ehEnderecoIP(caso.texto), caso.valido) << "'" << caso.texto << "'";
}

TEST(Pedido, ConferenciaAntesDeQualquerTrabalho) {
  struct Caso {
    const char* nome;
    pedidoDeInstalacao pedido;
    std::optional<std::string> recusa;
  } casos[] = {
      {"android completo", {"10.0.0.2", "android", "", "37125", "12345678", {}}, std::nullopt},
      {"portas e código vazios", {"10.0.0.2", "lg", "x", "", "", {}}, std::nullopt},
      {"roku", {"10.0.0.2", "roku", "", "", "", {}}, std::nullopt},
      {"ip vazio", {"", "android", "", "", "", {}}, "TV inválida"},
      {"tipo em maiúscula", {"10.0.0.2", "Android", "", "", "", {}}, "TV inválida"},
      {"tipo que a página conhece mas não instala", {"10.0.0.2", "samsung", "", "", "", {}}, "TV inválida"},
      {"whale", {"10.0.0.2", "whale", "", "", "", {}}, "TV inválida"},
      {"ip inválido vem antes do tipo", {"x", "y", "", "abc", "", {}}, "TV inválida"},
      {"porta com seis dígitos", {"10.0.0.2", "android", "", "123456", "", {}}, "porta ou código inválido"},
      {"código com nove dígitos", {"10.0.0.2", "android", "", "", "123456789", {}}, "porta ou código inválido"},
      {"porta com letra", {"10.0.0.2", "android", "", "12a", "", {}}, "porta ou código inválido"},
      {"código com espaço", {"10.0.0.2", "android", "", "", "123 456", {}}, "porta ou código inválido"},
      {"código com dígito árabe de outra escrita", {"10.0.0.2", "android", "", "", "١٢٣", {}}, "porta ou código inválido"},
  };
  for (const auto& caso : casos) EXPECT_EQ(conferirPedido(caso.pedido), caso.recusa) << caso.nome;
}

}  // namespace
