#include <gtest/gtest.h>

#include "discovery/ssdp.h"

namespace qrv::discovery {
namespace {

TEST(LeituraSSDP, Cabecalhos) {
  struct Caso {
    const char* nome;
    std::string datagrama;
    std::string servidores;
    std::optional<std::string> endereco;
  };
  const Caso casos[] = {
      {"Roku answer",
       "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nUSN: uuid:roku:ecp:X00400ABCDEF\r\nExt: \r\n"
       "Server: Roku/11.5.0 UPnP/1.0 Roku/11.5.0\r\nLOCATION: http://192.168.0.20:8060/\r\n\r\n",
       " Roku/11.5.0 UPnP/1.0 Roku/11.5.0", "http://192.168.0.20:8060/"},
      {"lower-case names", "HTTP/1.1 200 OK\r\nserver: Linux/4.9 UPnP/1.0 Cling/2.0\r\nlocation: http://10.0.0.5:60000/d\r\n\r\n",
       " Linux/4.9 UPnP/1.0 Cling/2.0", "http://10.0.0.5:60000/d"},
      {"spaces around names and values", "HTTP/1.1 200 OK\r\n  SERVER :  A/1  \r\nLOCATION\t:http://10.0.0.5/\r\n\r\n", " A/1",
       "http://10.0.0.5/"},
      {"several SERVER lines, first LOCATION", "HTTP/1.1 200 OK\r\nSERVER: a\r\nLOCATION: http://x/1\r\nSERVER: b\r\nLOCATION: http://x/2\r\n",
       " a b", "http://x/1"},
      {"empty SERVER value", "HTTP/1.1 200 OK\r\nSERVER:\r\n\r\n", " ", std::nullopt},
      {"lines without a colon", "HTTP/1.1 200 OK\r\ngarbage\r\n\r\nSERVER: s\r\n", " s", std::nullopt},
      {"lines ending in LF alone are one line",
       "HTTP/1.1 200 OK\nSERVER: s\nLOCATION: http://10.0.0.5/\n\n", "", std::nullopt},
      {"no final CR LF", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5/", "", "http://10.0.0.5/"},
      {"a header named like a longer one", "HTTP/1.1 200 OK\r\nSERVERS: no\r\nX-LOCATION: no\r\n\r\n", "", std::nullopt},
      {"bytes that are not text", std::string("\0\xff\xfe:\x01\r\nSERVER: \xc3\x28\r\n", 17), " \xc3\x28", std::nullopt},
      {"empty datagram", "", "", std::nullopt},
  };
  for (const auto& caso : casos) {
    auto lidos = lerCabecalhosSSDP(caso.datagrama);
    EXPECT_EQ(lidos.Servidores, caso.servidores) << caso.nome;
    EXPECT_EQ(lidos.Endereco, caso.endereco) << caso.nome;
  }
}

std::string repetir(std::string_view parte, size_t vezes) {
  std::string saida;
  saida.reserve(parte.size() * vezes);
  for (size_t i = 0; i < vezes; ++i) saida += parte;
  return saida;
}

TEST(LeituraSSDP, Descricao) {
  struct Caso {
    const char* nome;
    std::string xml;
    std::optional<anuncio> esperado;
  };
  const std::string bomba =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
      "<root><device><friendlyName>&lol3;</friendlyName><manufacturer>M</manufacturer></device></root>";
  const std::string externa =
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
      "<root><device><friendlyName>&xxe;</friendlyName></device></root>";
  const std::string funda = "<root><device><friendlyName>Fundo</friendlyName>" + repetir("<a>", 80000) +
                            repetir("</a>", 80000) + "</device></root>";
  const std::string dtdFunda = "<!DOCTYPE root [" + repetir("<![INCLUDE[", 20000) + repetir("]]>", 20000) +
                               "]><root><device><friendlyName>D</friendlyName></device></root>";
  const Caso casos[] = {
      {"UPnP description",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
       "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n<device>\r\n"
       "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\r\n"
       "<friendlyName>[TV] Samsung 7 Series (55)</friendlyName>\r\n<manufacturer>Samsung Electronics</manufacturer>\r\n"
       "<modelName>UE55TU7000</modelName>\r\n</device>\r\n</root>\r\n",
       anuncio{"[TV] Samsung 7 Series (55)", "Samsung Electronics", "UE55TU7000", ""}},
      {"root of another name", "<dispositivo><device><friendlyName>Sala</friendlyName></device></dispositivo>",
       anuncio{"Sala", "", "", ""}},
      {"prefixed names", "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:friendlyName>P</u:friendlyName>"
                         "<u:modelName>M</u:modelName></u:device></u:root>",
       anuncio{"P", "", "M", ""}},
      {"CDATA and escapes", "<root><device><friendlyName><![CDATA[A<B]]> &amp; C</friendlyName></device></root>",
       anuncio{"A<B & C", "", "", ""}},
      {"device deeper than the root's child", "<root><x><device><friendlyName>N</friendlyName></device></x></root>",
       std::nullopt},
      {"empty friendlyName", "<root><device><friendlyName></friendlyName><manufacturer>LG Electronics</manufacturer>"
                             "<modelName>LG TV</modelName></device></root>",
       std::nullopt},
      {"no friendlyName", "<root><device><manufacturer>M</manufacturer></device></root>", std::nullopt},
      {"cut off in the middle", "<root><device><friendlyName>Sala</friendlyName><manufac", std::nullopt},
      {"HTML error page", "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
       std::nullopt},
      {"not XML", "404 page not found\n", std::nullopt},
      {"entities declared in the document stay unexpanded", bomba, anuncio{"&lol3;", "M", "", ""}},
      {"external entity stays unexpanded", externa, anuncio{"&xxe;", "", "", ""}},
      {"very deep nesting", funda, anuncio{"Fundo", "", "", ""}},
  };
  for (const auto& caso : casos) {
    auto lido = lerDescricao(caso.xml);
    ASSERT_EQ(lido.has_value(), caso.esperado.has_value()) << caso.nome;
    if (!lido) continue;
    EXPECT_EQ(lido->nome, caso.esperado->nome) << caso.nome;
    EXPECT_EQ(lido->marca, caso.esperado->marca) << caso.nome;
    EXPECT_EQ(lido->modelo, caso.esperado->modelo) << caso.nome;
    EXPECT_EQ(lido->servidor, "") << caso.nome;
  }
  // Nested DTD sections must not exhaust the stack; whether the document is read does not matter.
  (void)lerDescricao(dtdFunda);
}

}  // namespace
}  // namespace qrv::discovery
