// procurarTVs over a loopback range with fake devices: the sweep, the SSDP search and the
// classification together.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "base/processo.h"
#include "base/texto.h"
#include "discovery/procurar.h"
#include "tests/discovery/imprimir.h"
#include "tests/fakes/aparelho.h"

namespace qrv::discovery {
namespace {

using namespace std::chrono_literals;

const limitesDaBusca kCurtos{.Sonda = kLimiteDaSonda,
                             .EmVoo = kSondasEmVoo,
                             .SSDP = {.Escuta = 1500ms, .Descricao = 1000ms, .Teto = kTetoDaDescricao},
                             .Ficha = 1000ms};

// Only the televisions inside the swept range: a search may also hear devices of other tests.
std::vector<TV> naFaixa(std::vector<TV> tvs, std::string_view prefixo) {
  std::erase_if(tvs, [&](const TV& tv) { return !tv.IP.starts_with(prefixo); });
  return tvs;
}

TV tv(std::string ip, std::string nome, std::string marca, std::string modelo, std::string tipo, bool pronta,
      std::optional<std::vector<int>> portas) {
  return {.IP = std::move(ip), .Nome = std::move(nome), .Marca = std::move(marca), .Modelo = std::move(modelo),
          .Tipo = std::move(tipo), .Pronta = pronta, .Portas = std::move(portas)};
}

TV avisada(TV tv, const char* aviso) {
  tv.Aviso = aviso;
  return tv;
}

TEST(ProcurarTVs, RedeComAparelhos) {
  std::vector<std::unique_ptr<fakes::aparelhoFalso>> rede;
  for (const char* perfil : {
           "roku@127.0.7.9,pronta,nome=Sala",            // Roku with its device info
           "roku@127.0.7.10,sem-ssdp,ficha=403",         // Roku by 8060 whose device info is refused
           "portas@127.0.7.100,portas=8060",             // 8060 open but no ECP behind it
           "portas@127.0.7.11,portas=3000",              // LG by 3000 alone
           "portas@127.0.7.12,portas=3000+9922",         // LG by 3000 with 9922
           "lg@127.0.7.13,pronta",                       // LG with its SSDP description
           "android@127.0.7.14,sem-ssdp",                // Android by 8008 and 8009
           "android@127.0.7.15,pronta",                  // ... with 5555
           "lg@127.0.7.16,sem-portas",                   // a television found by SSDP alone
           "roteador@127.0.7.17",                        // SSDP-only router: left out
           "impressora@127.0.7.18",                      // SSDP-only printer: left out
           "firetv@127.0.7.19,pronta",                   // Fire TV by its AFT model
           "whale@127.0.7.20",                           // Whale set by its EFL make
           "samsung@127.0.7.21",                         // Samsung by 8001 and 8002
       }) {
    rede.push_back(fakes::criarAparelho(perfil));
  }
  ::setenv("QRV_REDE", "127.0.7.0/24", 1);
  auto tvs = naFaixa(procurarTVs(kCurtos), "127.0.7.");
  ::unsetenv("QRV_REDE");

  const std::vector<TV> esperado = {
      tv("127.0.7.10", "TV em 127.0.7.10", "Roku", "", "roku", false, std::vector{8060}),
      tv("127.0.7.100", "TV em 127.0.7.100", "Roku", "", "roku", false, std::vector{8060}),
      avisada(tv("127.0.7.11", "TV em 127.0.7.11", "LG", "", "lg", false, std::vector{3000}), kAvisoTalvezLG),
      tv("127.0.7.12", "TV em 127.0.7.12", "LG", "", "lg", true, std::vector{3000, 9922}),
      tv("127.0.7.13", "[LG] webOS TV OLED55C1PSA", "LG Electronics", "LG TV", "lg", true, std::vector{3000, 3001, 9922}),
      tv("127.0.7.14", "TV em 127.0.7.14", "", "", "android", false, std::vector{8008, 8009}),
      tv("127.0.7.15", "BRAVIA 4K VH2", "Sony", "BRAVIA 4K VH2", "android", true, std::vector{5555, 8008, 8009}),
      tv("127.0.7.16", "[LG] webOS TV OLED55C1PSA", "LG Electronics", "LG TV", "lg", false, std::nullopt),
      tv("127.0.7.19", "Fire TV Stick 4K Max", "Amazon Fire TV", "AFTKA", "android", true, std::vector{5555}),
      tv("127.0.7.20", "Smart TV 43", "EFL", "EL43S", "whale", false, std::nullopt),
      tv("127.0.7.21", "[TV] Samsung 7 Series (55)", "Samsung Electronics", "UE55TU7000", "samsung", false,
         std::vector{8001, 8002}),
      tv("127.0.7.9", "Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}),
  };
  ASSERT_EQ(tvs.size(), esperado.size());
  for (size_t i = 0; i < tvs.size(); ++i) EXPECT_EQ(tvs[i], esperado[i]) << "position " << i;
}

TEST(ProcurarTVs, RedeSilenciosa) {
  ::setenv("QRV_REDE", "127.0.8.0/28", 1);
  auto tvs = procurarTVs(kCurtos);
  ::unsetenv("QRV_REDE");
  EXPECT_TRUE(tvs.empty());
  EXPECT_EQ(tvsEmJSON(tvs), R"({"tvs":null})");
}

TEST(ProcurarTVs, RokusCaladasSaoLidasJuntas) {
  // Fourteen sets with 8060 open whose device information never comes: each read ends at its
  // limit, and all of them together must take about one limit, not fourteen.
  std::vector<std::unique_ptr<fakes::aparelhoFalso>> caladas;
  fakes::respostaFalsa nunca = fakes::respostaXML(fakes::fichaRoku({}));
  nunca.Atraso = 60s;
  for (int n = 129; n <= 142; ++n) {
    auto& roku = caladas.emplace_back(std::make_unique<fakes::aparelhoFalso>("127.0.0." + std::to_string(n)));
    roku->http(8060).rota("GET", "/query/device-info", nunca);
  }
  limitesDaBusca limites = kCurtos;
  limites.Ficha = 1500ms;
  ::setenv("QRV_REDE", "127.0.0.128/28", 1);
  auto inicio = std::chrono::steady_clock::now();
  auto tvs = naFaixa(procurarTVs(limites), "127.0.0.");
  auto passou = std::chrono::steady_clock::now() - inicio;
  ::unsetenv("QRV_REDE");

  ASSERT_EQ(tvs.size(), caladas.size());
  for (const TV& achada : tvs) {
    EXPECT_EQ(achada, tv(achada.IP, "TV em " + achada.IP, "Roku", "", "roku", false, std::vector{8060}));
  }
  auto umaLeitura = limites.SSDP.Escuta + limites.SSDP.Descricao + limites.Ficha;
  EXPECT_LT(passou, umaLeitura + 3s) << "serial reads would take " << caladas.size() * limites.Ficha.count() << " ms";
}

// The progressive search reports each television while it runs, ends with the same list as the
// single answer, and never reports an address twice with nothing changed.
TEST(ProcurarTVs, AosPoucosRelataCadaTVEAcabaComAMesmaLista) {
  std::vector<std::unique_ptr<fakes::aparelhoFalso>> rede;
  for (const char* perfil : {"roku@127.0.7.40,pronta,nome=Quarto", "lg@127.0.7.41,pronta", "android@127.0.7.42,sem-ssdp",
                             "samsung@127.0.7.43", "roteador@127.0.7.44"}) {
    rede.push_back(fakes::criarAparelho(perfil));
  }
  ::setenv("QRV_REDE", "127.0.7.32/27", 1);
  std::mutex mu;
  std::vector<TV> relatadas;
  auto busca = buscarTVs(kCurtos, [&](const TV& tv) {
    std::lock_guard trava(mu);
    relatadas.push_back(tv);
  });
  auto unica = naFaixa(procurarTVs(kCurtos), "127.0.7.");
  ::unsetenv("QRV_REDE");

  auto final = naFaixa(busca.TVs, "127.0.7.");
  EXPECT_EQ(final, unica);
  ASSERT_EQ(final.size(), 4u);
  std::map<std::string, TV> ultima;
  for (const TV& tv : naFaixa(relatadas, "127.0.7.")) {
    auto antes = ultima.find(tv.IP);
    EXPECT_FALSE(antes != ultima.end() && antes->second == tv) << tv.IP << " reported twice unchanged";
    ultima.insert_or_assign(tv.IP, tv);
  }
  for (const TV& tv : final) {
    ASSERT_TRUE(ultima.contains(tv.IP)) << tv.IP << " never reported";
    EXPECT_EQ(ultima.at(tv.IP), tv) << "the last report of " << tv.IP << " is not what the list says";
  }
  EXPECT_FALSE(ultima.contains("127.0.7.44")) << "a router is no television";
}

TEST(ProcurarTVs, SondasFechamSemConversa) {
  // A probe only opens and closes: the fake HTTP server on 8060 sees connections, no request.
  auto roku = fakes::criarAparelho("roku@127.0.7.30,sem-ssdp,ficha=403");
  std::vector<std::string> abertas;
  sondarPortas({"127.0.7.30", "127.0.7.31"}, [&](const std::string& ip, int porta) {
    abertas.push_back(ip + ":" + std::to_string(porta));
  });
  EXPECT_EQ(abertas, std::vector<std::string>{"127.0.7.30:8060"});
  EXPECT_TRUE(roku->http(8060).pedidos().empty());
}

// macOS denying the app the local network: every connect fails at once with "No route to host",
// here made by the namespace's own firewall, which answers each SYN with host-unreachable.
// The DNS server stays reachable (TN3179), here 127.0.9.1, whose probes are refused: an answer
// from the router does not hide the denial of the rest.
TEST(ProcurarTVs, RedeNegadaDizOQueFazerSoNoMac) {
  const std::vector<std::vector<std::string>> regras = {
      {"OUTPUT", "-d", "127.0.9.1", "-p", "tcp", "-j", "ACCEPT"},
      {"OUTPUT", "-d", "127.0.9.0/24", "-p", "tcp", "-j", "REJECT", "--reject-with", "icmp-host-unreachable"},
  };
  auto firewall = [&](const char* programa, const char* acao) {
    bool todas = true;
    for (const auto& regra : regras) {
      std::vector<std::string> argumentos = {programa, acao};
      argumentos.insert(argumentos.end(), regra.begin(), regra.end());
      auto r = processo::rodar(argumentos, 10s);
      todas = todas && r && r->Status == 0;
    }
    return todas;
  };
  const char* programa = nullptr;
  for (const char* p : {"iptables", "iptables-legacy"}) {
    if (firewall(p, "-A")) {
      programa = p;
      break;
    }
  }
  ASSERT_NE(programa, nullptr) << "no firewall in the namespace to deny 127.0.9.0/24";
  // The kernel sends only so many "unreachable" answers a second, and the rest of the probes
  // would time out; macOS refuses every one. The limits are the namespace's own.
  std::vector<std::pair<std::string, std::string>> limitesDoIcmp;
  for (auto [arquivo, valor] : {std::pair{"icmp_ratelimit", "0"}, {"icmp_msgs_per_sec", "1000000"},
                                {"icmp_msgs_burst", "1000000"}}) {
    std::string caminho = std::string("/proc/sys/net/ipv4/") + arquivo;
    std::string antes;
    std::getline(std::ifstream(caminho), antes);
    if (std::ofstream(caminho) << valor) limitesDoIcmp.emplace_back(caminho, antes);
  }

  struct Caso {
    const char* nome;
    const char* rede;
    bool mac;
    std::string aviso;
  } casos[] = {
      {"rede negada no mac", "127.0.9.0/24", true, kAvisoRedeLocal},
      {"rede negada fora do mac", "127.0.9.0/24", false, ""},
      // Loopback refuses every probe: a quiet network, not a denied one.
      {"rede que recusa no mac", "127.0.10.0/24", true, ""},
  };
  limitesDaBusca limites = kCurtos;
  limites.SSDP.Escuta = 300ms;
  for (const auto& caso : casos) {
    ::setenv("QRV_REDE", caso.rede, 1);
    limites.Mac = caso.mac;
    auto busca = buscarTVs(limites);
    EXPECT_EQ(busca.Aviso, caso.aviso) << caso.nome;
    auto json = tvsEmJSON(busca.TVs, busca.Aviso);
    EXPECT_EQ(json.find("\"aviso\"") != std::string::npos, !caso.aviso.empty()) << caso.nome << ": " << json;
  }
  ::unsetenv("QRV_REDE");
  firewall(programa, "-D");
  for (const auto& [caminho, antes] : limitesDoIcmp) std::ofstream(caminho) << antes;
}

TEST(RedeNegada, SoOsErrosSemRotaNoMac) {
  const std::string semRotaTexto = "failed to connect to '127.0.0.5:5555': " + erroDoSistema(EHOSTUNREACH);
  struct Caso {
    const char* nome;
    std::string erro;
    bool mac;
    bool avisa;
  } casos[] = {
      {"adb sem rota no mac", semRotaTexto, true, true},
      {"adb sem rota fora do mac", semRotaTexto, false, false},
      {"recusada no mac", "dial tcp 127.0.0.5:9922: " + erroDoSistema(ECONNREFUSED), true, false},
      {"tempo esgotado no mac", "dial tcp 127.0.0.5:9922: i/o timeout", true, false},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(avisoDoErro(caso.erro, caso.mac), caso.avisa ? kAvisoRedeLocal : "") << caso.nome;
  }
  struct Busca {
    const char* nome;
    contagemDasSondas contagem;
    bool mac;
    bool avisa;
  } buscas[] = {
      {"tudo sem rota", {.Respondidas = 0, .SemRota = 9, .Feitas = 9}, true, true},
      {"o roteador responde, o resto sem rota", {.Respondidas = 9, .SemRota = 2286, .Feitas = 2295}, true, true},
      {"tudo sem rota fora do mac", {.Respondidas = 0, .SemRota = 9, .Feitas = 9}, false, false},
      {"metade sem rota", {.Respondidas = 2, .SemRota = 9, .Feitas = 18}, true, false},
      {"um aparelho sem rota", {.Respondidas = 12, .SemRota = 9, .Feitas = 2295}, true, false},
      {"só tempos esgotados", {.Respondidas = 0, .SemRota = 0, .Feitas = 2295}, true, false},
  };
  for (const auto& busca : buscas) {
    EXPECT_EQ(avisoDaBusca(busca.contagem, busca.mac), busca.avisa ? kAvisoRedeLocal : "") << busca.nome;
  }
}

}  // namespace
}  // namespace qrv::discovery
