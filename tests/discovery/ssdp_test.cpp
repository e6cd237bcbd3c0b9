// ouvirSSDP against fake devices on 127.0.6.x that answer the multicast search on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "discovery/ssdp.h"
#include "tests/fakes/aparelho.h"

namespace qrv::discovery {
namespace {

using namespace std::chrono_literals;

const limitesSSDP kCurtos{.Escuta = 1500ms, .Descricao = 1000ms, .Teto = kTetoDaDescricao};

std::string repetir(const std::string& parte, int vezes) {
  std::string saida;
  for (int i = 0; i < vezes; ++i) saida += parte;
  return saida;
}

TEST(OuvirSSDP, AparelhosReais) {
  auto roku = fakes::criarAparelho("roku@127.0.6.1");
  auto lg = fakes::criarAparelho("lg@127.0.6.2");
  auto android = fakes::criarAparelho("android@127.0.6.3");
  auto samsung = fakes::criarAparelho("samsung@127.0.6.4");
  auto roteador = fakes::criarAparelho("roteador@127.0.6.5");

  auto achados = ouvirSSDP(kCurtos);

  struct Caso {
    std::string ip, nome, marca, modelo;
  };
  const Caso casos[] = {
      {"127.0.6.1", "TCL Roku TV", "Roku", "C105X"},
      {"127.0.6.2", "[LG] webOS TV OLED55C1PSA", "LG Electronics", "LG TV"},
      {"127.0.6.3", "BRAVIA 4K VH2", "Sony", "BRAVIA 4K VH2"},
      {"127.0.6.4", "[TV] Samsung 7 Series (55)", "Samsung Electronics", "UE55TU7000"},
      {"127.0.6.5", "Archer C6", "TP-Link", "Archer C6"},
  };
  for (const auto& caso : casos) {
    ASSERT_TRUE(achados.contains(caso.ip)) << caso.ip;
    const anuncio& a = achados[caso.ip];
    EXPECT_EQ(a.nome, caso.nome) << caso.ip;
    EXPECT_EQ(a.marca, caso.marca) << caso.ip;
    EXPECT_EQ(a.modelo, caso.modelo) << caso.ip;
  }
  // The Roku answers each "ssdp:all" search twice (ECP and DIAL) and each DIAL search once: six
  // answers, each SERVER value kept with its leading space.
  EXPECT_EQ(achados["127.0.6.1"].servidor, repetir(" Roku/11.5.0 UPnP/1.0 Roku/11.5.0", 6));
  // The LG set names three locations; only the first received is fetched, once.
  auto pedidos = lg->http(1840).pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].Caminho, "/");
  EXPECT_EQ(roku->ssdp()->buscas(), 4) << "two datagrams for each of the two search targets";
}

std::string respostaCom(const std::string& local, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + local +
         "\r\nSERVER: Linux/4.4 UPnP/1.0 Teste/1.0\r\nST: upnp:rootdevice\r\n" + extra + "\r\n";
}

std::string descricao(const std::string& nome) {
  return fakes::descricaoUPnP("urn:schemas-upnp-org:device:MediaRenderer:1", nome, "Fabricante", "Modelo",
                              "00000000-0000-0000-0000-000000000000");
}

TEST(OuvirSSDP, RespostasHostis) {
  std::map<std::string, std::unique_ptr<fakes::aparelhoFalso>> a;
  auto aparelho = [&](const std::string& ip) -> fakes::aparelhoFalso& {
    auto& x = a[ip];
    if (!x) x = std::make_unique<fakes::aparelhoFalso>(ip);
    return *x;
  };
  auto responde = [&](const std::string& ip, std::string datagrama) {
    aparelho(ip).anunciar({{"upnp:rootdevice", std::move(datagrama)}}, 0ms);
  };
  auto serve = [&](const std::string& ip, const std::string& caminho, fakes::respostaFalsa resposta) {
    aparelho(ip).http(8100).rota("GET", caminho, std::move(resposta));
  };
  // LOCATION beyond the first 4096 bytes of a longer datagram is cut off; one inside them is read.
  responde("127.0.6.10", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(4200, 'a') +
                             "\r\nLOCATION: http://127.0.6.10:8100/d.xml\r\n\r\n");
  responde("127.0.6.11", respostaCom("http://127.0.6.11:8100/d.xml", "X-Pad: " + std::string(6000, 'b') + "\r\n"));
  // Lines ending in LF alone are not read.
  responde("127.0.6.12", "HTTP/1.1 200 OK\nLOCATION: http://127.0.6.12:8100/d.xml\nSERVER: x\n\n");
  // LOCATION naming another host: that host is asked, the record goes under the sender.
  responde("127.0.6.13", respostaCom("http://127.0.6.14:8100/d.xml"));
  for (const char* ip : {"127.0.6.10", "127.0.6.11", "127.0.6.12", "127.0.6.14"}) {
    serve(ip, "/d.xml", fakes::respostaXML(descricao(std::string("Aparelho ") + ip)));
  }
  // LOCATIONs that lead nowhere: no server, another scheme, no address, nothing.
  responde("127.0.6.15", respostaCom("http://127.0.6.16:8100/d.xml"));
  responde("127.0.6.17", respostaCom("file:///etc/hostname"));
  responde("127.0.6.18", respostaCom("not a url at all"));
  responde("127.0.6.19", respostaCom(""));
  // A 10 MiB description, cut at 256 KiB and so unreadable.
  responde("127.0.6.20", respostaCom("http://127.0.6.20:8100/d.xml"));
  serve("127.0.6.20", "/d.xml",
        fakes::respostaXML("<root><device><friendlyName>Grande</friendlyName>" + std::string(10 * 1024 * 1024, ' ') +
                           "</device></root>"));
  // A description that would take 30 s.
  responde("127.0.6.21", respostaCom("http://127.0.6.21:8100/d.xml"));
  fakes::respostaFalsa lenta = fakes::respostaXML(descricao("Lenta"));
  lenta.Atraso = 30s;
  serve("127.0.6.21", "/d.xml", lenta);
  // A redirect to a host that serves a good description.
  responde("127.0.6.22", respostaCom("http://127.0.6.22:8100/d.xml"));
  fakes::respostaFalsa desvio = fakes::respostaTexto(302, "");
  desvio.Extras = {{"Location", "http://127.0.6.23:8100/d.xml"}};
  serve("127.0.6.22", "/d.xml", desvio);
  serve("127.0.6.23", "/d.xml", fakes::respostaXML(descricao("Destino")));
  // A redirect out of http and https.
  responde("127.0.0.122", respostaCom("http://127.0.0.122:8100/d.xml"));
  fakes::respostaFalsa paraArquivo = fakes::respostaTexto(302, "");
  paraArquivo.Extras = {{"Location", "file:///etc/hostname"}};
  serve("127.0.0.122", "/d.xml", paraArquivo);
  // An error status with a good body.
  responde("127.0.6.24", respostaCom("http://127.0.6.24:8100/d.xml"));
  fakes::respostaFalsa erro = fakes::respostaXML(descricao("Com erro"));
  erro.Status = 500;
  serve("127.0.6.24", "/d.xml", erro);
  // Two answers with different LOCATIONs: only the first is fetched.
  aparelho("127.0.6.25").anunciar({{"upnp:rootdevice", respostaCom("http://127.0.6.25:8100/a.xml")},
                                   {"urn:schemas-upnp-org:device:MediaRenderer:1", respostaCom("http://127.0.6.25:8100/b.xml")}},
                                  0ms);
  serve("127.0.6.25", "/a.xml", fakes::respostaXML(descricao("Primeira")));
  serve("127.0.6.25", "/b.xml", fakes::respostaXML(descricao("Segunda")));

  auto inicio = std::chrono::steady_clock::now();
  auto achados = ouvirSSDP(kCurtos);
  auto passou = std::chrono::steady_clock::now() - inicio;

  struct Caso {
    const char* ip;
    std::optional<std::string> nome;
  };
  const Caso casos[] = {
      {"127.0.6.10", std::nullopt},          {"127.0.6.11", "Aparelho 127.0.6.11"},
      {"127.0.6.12", std::nullopt},          {"127.0.6.13", "Aparelho 127.0.6.14"},
      {"127.0.6.14", std::nullopt},          {"127.0.6.15", std::nullopt},
      {"127.0.6.17", std::nullopt},          {"127.0.6.18", std::nullopt},
      {"127.0.6.19", std::nullopt},          {"127.0.6.20", std::nullopt},
      {"127.0.6.21", std::nullopt},          {"127.0.6.22", "Destino"},
      {"127.0.6.23", std::nullopt},          {"127.0.6.24", "Com erro"},
      {"127.0.6.25", "Primeira"},            {"127.0.0.122", std::nullopt},
  };
  for (const auto& caso : casos) {
    auto achado = achados.find(caso.ip);
    ASSERT_EQ(achado != achados.end(), caso.nome.has_value()) << caso.ip;
    if (caso.nome) {
      EXPECT_EQ(achado->second.nome, *caso.nome) << caso.ip;
    }
  }
  // Its one answer is sent to each of the two "ssdp:all" searches.
  EXPECT_EQ(achados["127.0.6.11"].servidor, repetir(" Linux/4.4 UPnP/1.0 Teste/1.0", 2));
  EXPECT_EQ(a["127.0.6.23"]->http(8100).pedidos().size(), 1u) << "the redirect is followed";
  auto pedidos = a["127.0.6.25"]->http(8100).pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].Caminho, "/a.xml");
  EXPECT_LT(passou, kCurtos.Escuta + kCurtos.Descricao + 3s) << "the slow description must be cut at its limit";
}

TEST(OuvirSSDP, InundacaoGuardaSoOComeco) {
  // One sender answers each search with hundreds of near-4 KiB datagrams, each with a SERVER.
  fakes::aparelhoFalso inundador("127.0.0.123");
  std::vector<fakes::respostaSSDP> respostas;
  respostas.push_back({"upnp:rootdevice", respostaCom("http://127.0.0.123:8100/d.xml")});
  for (int i = 0; i < 400; ++i) {
    respostas.push_back({"upnp:rootdevice", "HTTP/1.1 200 OK\r\nSERVER: Roku/" + std::to_string(i) + " " +
                                                 std::string(3900, 'x') + "\r\n\r\n"});
  }
  inundador.anunciar(std::move(respostas), 0ms);
  inundador.http(8100).rota("GET", "/d.xml", fakes::respostaXML(descricao("Inundador")));

  auto achados = ouvirSSDP(kCurtos);
  ASSERT_TRUE(achados.contains("127.0.0.123"));
  const std::string& servidor = achados["127.0.0.123"].servidor;
  EXPECT_EQ(servidor.size(), kTetoDoServidor) << "the first values are kept up to the cap";
  EXPECT_TRUE(servidor.starts_with(" Linux/4.4 UPnP/1.0 Teste/1.0 Roku/0 xxx")) << servidor.substr(0, 80);
}

TEST(OuvirSSDP, NinguemResponde) {
  // Only foreign answers could arrive here, and the resource lock keeps other tests' fakes away.
  EXPECT_TRUE(ouvirSSDP({.Escuta = 300ms, .Descricao = 300ms, .Teto = kTetoDaDescricao}).empty());
}

}  // namespace
}  // namespace qrv::discovery
