// The install flow against fake Roku sets on 127.0.0.104 to 127.0.0.117, 127.0.0.126,
// 127.0.0.129 to 127.0.0.131, 127.0.14.2 and 127.0.14.3, and the fake portal.
#include "roku/instalar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/fios.h"
#include "tests/fakes/aparelho.h"
#include "tests/portal/ambiente.h"

namespace qrv::roku {
namespace {

using teste::RespostaFalsa;

constexpr const char* kSenha = "Tr0ca-Esta-Senha";
constexpr const char* kEncontrada = "Roku encontrada: Sala TCL 43S5200";
constexpr const char* kAbrindoModo =
    "O modo desenvolvedor ainda está desligado. Abrindo a tela dele na TV (Home 3x, ↑ 2x, → ← → ← →)...";
constexpr const char* kTeclasRecusadas =
    "A TV não aceitou as teclas pela rede (Configurações › Sistema › Configurações avançadas › Controle por apps "
    "móveis). Faça a sequência no controle.";
constexpr const char* kControleLimitado =
    "Esta Roku não aceita teclas pela rede: no controle, abra Configurações › Sistema › Configurações avançadas › "
    "Controle por apps móveis e deixe o acesso à rede no modo padrão ou permissivo. Ou faça a sequência no controle: "
    "Home 3x, ↑ 2x, → ← → ← →.";
constexpr const char* kTermineNaTV =
    "na TV, escolha \"Enable installer and restart\", aceite o contrato e crie uma senha. Depois que ela reiniciar, "
    "escreva a senha aqui e clique em Instalar de novo";
constexpr const char* kBaixando = "Baixando o app para Roku...";
constexpr const char* kMandando = "Mandando para a TV...";
constexpr const char* kQRCode =
    "Quorvanos na TV: na TV aparece um QR code: leia com o celular para ligar a TV à sua conta. O botão Home da "
    "Roku sai do app.";

class InstalarRoku : public teste::ComPortalFalso {
 protected:
  void SetUp() override {
    ComPortalFalso::SetUp();
    ::setenv("HOME", pasta.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados").c_str(), 1);
  }
  // Roku packages left in the data folder.
  int pacotesNaPasta() const {
    int n = 0;
    std::error_code erro;
    for (const auto& e : std::filesystem::directory_iterator(pasta.caminho() / "dados" / "QuorvanosTV", erro)) {
      n += e.path().filename().string().starts_with("quorvanos-na-tv-roku") ? 1 : 0;
    }
    return n;
  }
};

TEST_F(InstalarRoku, CaminhosDoFluxo) {
  const std::string zip = teste::zipVazio();
  const std::string instalou = "A TV recebeu o app e terminou de instalar.";
  struct Caso {
    const char* nome;
    std::string perfil;  // the fake set; empty: nothing at the address
    std::string senha;
    std::optional<fakes::instaladorFalso> instalador;  // replaces the profile's installer
    std::optional<RespostaFalsa> versao, pacote;        // replace the portal's documents
    std::vector<std::string> linhas;
    std::string erro;          // empty: success
    bool enviou, abriu;        // the package reached port 80; the app was launched
    std::optional<fakes::fichaFalsa> ficha = {};  // replaces the set's device information
  };
  const fakes::instaladorFalso compilacao{.Senha = kSenha,
                                          .Mensagens = {{"success", "Application Received: 22 bytes stored."},
                                                        {"error", "Install Failure: Compilation Failed."}}};
  const Caso casos[] = {
      {"modo desenvolvedor desligado, teclas aceitas", "roku@127.0.0.104,sem-ssdp", "", {}, {}, {},
       {kEncontrada, kAbrindoModo}, kTermineNaTV, false, false},
      // 403 is how a set in the limited mode of control by mobile apps refuses keys.
      {"modo desenvolvedor desligado, teclas recusadas com 403", "roku@127.0.0.105,sem-ssdp,teclas=403", kSenha, {}, {},
       {}, {kEncontrada, kAbrindoModo, kControleLimitado}, kTermineNaTV, false, false},
      {"modo desenvolvedor desligado, teclas recusadas por outro motivo", "roku@127.0.14.2,sem-ssdp,teclas=503", kSenha,
       {}, {}, {}, {kEncontrada, kAbrindoModo, kTeclasRecusadas}, kTermineNaTV, false, false},
      {"modo desenvolvedor desligado, a ficha diz controle limitado", "roku@127.0.14.3,sem-ssdp,ecp=limited", kSenha, {},
       {}, {}, {kEncontrada, kControleLimitado}, kTermineNaTV, false, false},
      {"sem senha", "roku@127.0.0.106,sem-ssdp,pronta", "", {}, {}, {}, {kEncontrada},
       "escreva a senha do modo desenvolvedor da TV", false, false},
      {"mesma versão", std::string("roku@127.0.0.107,sem-ssdp,pronta,dev=3.2.1,senha=") + kSenha, kSenha, {}, {}, {},
       {kEncontrada, "Quorvanos na TV: a TV já tem a versão mais nova (3.2 (Roku)). Abrindo..."}, "", false, true},
      {"outra versão", std::string("roku@127.0.0.108,sem-ssdp,pronta,dev=3.1.0,senha=") + kSenha, kSenha, {}, {}, {},
       {kEncontrada, "Quorvanos na TV: na TV está a 3.1.0, vou trocar pela 3.2.1.", kBaixando, kMandando,
        instalou, kQRCode},
       "", true, true},
      {"sem app do publicador", std::string("roku@127.0.0.109,sem-ssdp,pronta,senha=") + kSenha, kSenha, {}, {}, {},
       {kEncontrada, kBaixando, kMandando, instalou, kQRCode}, "", true, true},
      {"página antiga sem mensagem: enviado", "roku@127.0.0.110,sem-ssdp,pronta", kSenha,
       fakes::instaladorFalso{.Senha = kSenha, .Pagina = "<html><body>Roku Development Kit</body></html>"}, {}, {},
       {kEncontrada, kBaixando, kMandando, "A TV recebeu o app.", kQRCode}, "", true, true},
      {"falha de compilação depois do recebido", "roku@127.0.0.111,sem-ssdp,pronta", kSenha, compilacao, {}, {},
       {kEncontrada, kBaixando, kMandando}, "a TV recusou a instalação: Install Failure: Compilation Failed.", true,
       false},
      {"senha errada", "roku@127.0.0.112,sem-ssdp,pronta,senha=outra", kSenha, {}, {}, {},
       {kEncontrada, kBaixando, kMandando},
       "a senha não confere: use a senha que você criou na tela do modo desenvolvedor da TV", true, false},
      {"nenhuma Roku no endereço", "", kSenha, {}, {}, {}, {},
       "não achei uma Roku em 127.0.0.113 (porta 8060): confira o IP e se a TV está ligada", false, false},
      {"documento de versão ilegível", std::string("roku@127.0.0.114,sem-ssdp,pronta,dev=3.2.1,senha=") + kSenha, kSenha, {},
       RespostaFalsa{.Status = 500}, {},
       {kEncontrada, "Quorvanos na TV: na TV está a 3.2.1, vou trocar pela do portal (ele não informou o número).", kBaixando, kMandando,
        instalou, kQRCode},
       "", true, true},
      {"pacote que não é zip", std::string("roku@127.0.0.115,sem-ssdp,pronta,senha=") + kSenha, kSenha, {}, {},
       RespostaFalsa{.Tipo = "text/html", .Corpo = "<html>manutenção</html>"}, {kEncontrada, kBaixando},
       "o arquivo baixado de " + falso.endereco() + "/uploads/quorvanos-na-tv-roku.zip não é o esperado", false, false},
      {"página JSON com letras maiúsculas", "roku@127.0.0.116,sem-ssdp,pronta", kSenha,
       fakes::instaladorFalso{.Senha = kSenha, .Mensagens = {{"info", "INSTALL FAILED: Out Of Space"}}}, {}, {},
       {kEncontrada, kBaixando, kMandando}, "a TV recusou a instalação: INSTALL FAILED: Out Of Space", true, false},
      {"nome amigável, sem fabricante", "roku@127.0.0.117,sem-ssdp,pronta", "", {}, {}, {},
       {"Roku encontrada: Quarto  3930X"}, "escreva a senha do modo desenvolvedor da TV", false, false,
       fakes::fichaFalsa{.NomeDoUsuario = "", .NomeAmigavel = " Quarto", .Fabricante = "", .Modelo = "3930X \n",
                         .Desenvolvedor = "true"}},
  };
  for (const auto& caso : casos) {
    falso.definir("/uploads/quorvanos-na-tv-roku.json",
                  caso.versao.value_or(RespostaFalsa{.Corpo = R"J({"versao":"3.2.1","mostra":"3.2 (Roku)"})J"}));
    falso.definir("/uploads/quorvanos-na-tv-roku.zip",
                  caso.pacote.value_or(RespostaFalsa{.Tipo = "application/octet-stream", .Corpo = zip}));
    const int documentos = falso.pedidos("/uploads/quorvanos-na-tv-roku.json");
    const int pacotes = falso.pedidos("/uploads/quorvanos-na-tv-roku.zip");
    std::unique_ptr<fakes::aparelhoFalso> tv;
    if (!caso.perfil.empty()) tv = fakes::criarAparelho(caso.perfil);
    if (caso.instalador) fakes::instaladorRoku(*tv, *caso.instalador);
    if (caso.ficha) tv->http(8060).rota("GET", "/query/device-info", fakes::respostaXML(fakes::fichaRoku(*caso.ficha)));
    const std::string ip = tv ? tv->endereco() : "127.0.0.113";

    std::vector<std::string> linhas;
    int pausas = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = instalarRoku(ip, caso.senha, [&](const std::string& linha) { linhas.push_back(linha); },
                          {.esperar = [&](std::chrono::milliseconds) { ++pausas; }});
    const std::string console = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find(kSenha), std::string::npos) << caso.nome << ": the password reached the console";

    EXPECT_EQ(linhas, caso.linhas) << caso.nome;
    EXPECT_EQ(r ? "" : r.error().texto, caso.erro) << caso.nome;
    for (const auto& linha : linhas) EXPECT_EQ(linha.find(kSenha), std::string::npos) << caso.nome << ": " << linha;
    if (!r) { EXPECT_EQ(r.error().texto.find(kSenha), std::string::npos) << caso.nome; }
    if (!tv) continue;

    std::vector<std::string> ecp;
    for (const auto& p : tv->http(8060).pedidos()) ecp.push_back(p.Metodo + " " + p.Caminho);
    const bool pediuTeclas = std::ranges::count(ecp, "POST /keypress/Home") > 0;
    EXPECT_EQ(pediuTeclas, caso.linhas.size() > 1 && caso.linhas[1] == kAbrindoModo) << caso.nome;
    if (caso.erro == kTermineNaTV && caso.linhas.size() == 2 && pediuTeclas) { EXPECT_EQ(pausas, 10) << caso.nome; }
    EXPECT_EQ(std::ranges::count(ecp, "POST /launch/dev"), caso.abriu ? 1 : 0) << caso.nome;
    if (caso.abriu) { EXPECT_EQ(ecp.back(), "POST /launch/dev") << caso.nome; }

    const bool pronta = caso.perfil.find("pronta") != std::string::npos;
    const bool leuVersao = pronta && !caso.senha.empty();
    EXPECT_EQ(falso.pedidos("/uploads/quorvanos-na-tv-roku.json") - documentos, leuVersao ? 1 : 0) << caso.nome;
    const bool baixou = std::ranges::count(linhas, std::string(kBaixando)) > 0;
    EXPECT_EQ(falso.pedidos("/uploads/quorvanos-na-tv-roku.zip") - pacotes, baixou ? 1 : 0) << caso.nome;
    if (!pronta) continue;
    auto envios = tv->http(80).pedidos();
    const fakes::parteRecebida* ultimo = nullptr;
    for (const auto& p : envios) {
      for (const auto& parte : p.Partes) {
        if (parte.Nome == "archive") ultimo = &parte;
      }
      for (const auto& [nome, valor] : p.Cabecalhos) {
        EXPECT_EQ(valor.find(kSenha), std::string::npos) << caso.nome << ": the password went out in " << nome;
      }
    }
    EXPECT_EQ(ultimo != nullptr, caso.enviou) << caso.nome;
    if (ultimo) { EXPECT_TRUE(ultimo->Conteudo == zip) << caso.nome << ": the set did not get the portal's package"; }
    EXPECT_EQ(pacotesNaPasta(), 0) << caso.nome << ": the package outlived the install";
  }
}

// The app's lines open with the name the catalogue gives it, not a fixed one.
TEST_F(InstalarRoku, LinhasComONomeDoCatalogo) {
  falso.definir("/uploads/quorvanos-na-tv-roku.json", RespostaFalsa{.Corpo = R"J({"versao":"3.2.1","mostra":"3.2"})J"});
  falso.definir("/uploads/quorvanos-na-tv-roku.zip",
                RespostaFalsa{.Tipo = "application/octet-stream", .Corpo = teste::zipVazio()});
  auto tv = fakes::criarAparelho(std::string("roku@127.0.0.133,sem-ssdp,pronta,dev=3.1.0,senha=") + kSenha);
  std::vector<std::string> linhas;
  auto r = instalarRoku(tv->endereco(), kSenha, [&](const std::string& linha) { linhas.push_back(linha); },
                        {.esperar = [](std::chrono::milliseconds) {}, .nome = "Quorvanos TV"});
  ASSERT_TRUE(r) << r.error().texto;
  std::vector<std::string> doApp;
  for (const auto& linha : linhas) {
    EXPECT_FALSE(linha.starts_with("Quorvanos na TV")) << linha;
    if (linha.starts_with("Quorvanos TV: ")) doApp.push_back(linha);
  }
  ASSERT_EQ(doApp.size(), 2u);
  EXPECT_EQ(doApp[0], "Quorvanos TV: na TV está a 3.1.0, vou trocar pela 3.2.1.");
  EXPECT_TRUE(doApp[1].starts_with("Quorvanos TV: na TV aparece um QR code")) << doApp[1];
}

// A shop's sets installing at once: the ones that ask while the package is downloading wait for
// that download and send the same file.
TEST_F(InstalarRoku, InstalacoesAoMesmoTempoBaixamUmaVez) {
  const std::string zip = "PK" + std::string(40 * 1024, 'r');
  falso.definir("/uploads/quorvanos-na-tv-roku.json", RespostaFalsa{.Corpo = R"J({"versao":"3.2.1","mostra":"3.2"})J"});
  falso.definir("/uploads/quorvanos-na-tv-roku.zip", RespostaFalsa{.Tipo = "application/octet-stream", .Corpo = zip,
                                                                   .Pedaco = 4096, .Pausa = std::chrono::milliseconds(100)});
  std::vector<std::unique_ptr<fakes::aparelhoFalso>> tvs;
  for (const char* ip : {"127.0.0.129", "127.0.0.130", "127.0.0.131"}) {
    tvs.push_back(fakes::criarAparelho(std::string("roku@") + ip + ",sem-ssdp,pronta,senha=" + kSenha));
  }
  std::vector<Resultado<>> resultados(tvs.size());
  {
    std::vector<FioUnido> fios;
    auto instalar = [&](size_t i) {
      resultados[i] = instalarRoku(tvs[i]->endereco(), kSenha, [](const std::string&) {});
    };
    fios.emplace_back([&] { instalar(0); });
    ASSERT_TRUE(teste::esperarAte([&] { return falso.pedidos("/uploads/quorvanos-na-tv-roku.zip") == 1; }));
    fios.emplace_back([&] { instalar(1); });
    fios.emplace_back([&] { instalar(2); });
  }
  EXPECT_EQ(falso.pedidos("/uploads/quorvanos-na-tv-roku.zip"), 1);
  for (size_t i = 0; i < tvs.size(); ++i) {
    ASSERT_TRUE(resultados[i]) << tvs[i]->endereco() << ": " << resultados[i].error().texto;
    bool recebeu = false;
    for (const auto& p : tvs[i]->http(80).pedidos()) {
      for (const auto& parte : p.Partes) recebeu = recebeu || (parte.Nome == "archive" && parte.Conteudo == zip);
    }
    EXPECT_TRUE(recebeu) << tvs[i]->endereco();
  }
  EXPECT_EQ(pacotesNaPasta(), 0) << "the last set to send the package removes it";
}

// A package past 64 MiB is no Roku app: the download stops there, and nothing reaches the set.
TEST_F(InstalarRoku, PacoteGrandeDemaisParaUmaRoku) {
  auto tv = fakes::criarAparelho(std::string("roku@127.0.0.126,sem-ssdp,pronta,senha=") + kSenha);
  // Sparse: 64 MiB and one byte, of which only "PK" is written.
  const auto grande = pasta.caminho() / "grande.zip";
  {
    std::ofstream(grande, std::ios::binary) << "PK";
  }
  std::filesystem::resize_file(grande, kMaiorPacoteRoku + 1);
  falso.definir("/uploads/quorvanos-na-tv-roku.json", RespostaFalsa{.Corpo = R"J({"versao":"3.2.1","mostra":"3.2"})J"});
  falso.definir("/uploads/quorvanos-na-tv-roku.zip",
                RespostaFalsa{.Tipo = "application/octet-stream", .Arquivo = grande.string()});
  std::vector<std::string> linhas;
  auto r = instalarRoku("127.0.0.126", kSenha, [&](const std::string& linha) { linhas.push_back(linha); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "o arquivo baixado de " + falso.endereco() + "/uploads/quorvanos-na-tv-roku.zip é grande demais");
  EXPECT_EQ(linhas, (std::vector<std::string>{kEncontrada, kBaixando}));
  EXPECT_TRUE(tv->http(80).pedidos().empty());
}

}  // namespace
}  // namespace qrv::roku
