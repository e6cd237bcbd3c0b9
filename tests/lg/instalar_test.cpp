#include "lg/instalar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "apoio.h"
#include "base/fios.h"
#include "lg/chaves_de_host.h"
#include "tests/fakes/tv_lg.h"
#include "tests/lg/pacote_falso.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lg = qrv::lg;

namespace {

// The portal serves the package the case names; the data folder is the test's own.
class FluxoLG : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", casa_.caminho().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (casa_.caminho() / "dados").c_str(), 1);
    ::setenv("PATH", (std::string(casa_.caminho().c_str()) + ":" + caminhoOriginal_).c_str(), 1);
    ::setenv("QRV_PORTAL", portal_.base().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", caminhoOriginal_.c_str(), 1); }

  qrv::portal::appDaTV app() const {
    qrv::portal::appDaTV a;
    a.Chave = "tv";
    a.Nome = "Quorvanos TV";
    a.Pacote = "com.quorvanos.tv";
    a.LG = true;
    a.Ipk = portal_.base() + "/tv.ipk";
    return a;
  }

  std::string caminhoOriginal_ = std::getenv("PATH");
  qrv::teste::PastaTemporaria casa_;
  std::string pacote_;
  std::atomic<int> baixados_{0};
  qrv::teste::ServidorLocal portal_{[this](httplib::Server& s) {
    s.Get("/tv.ipk", [this](const httplib::Request&, httplib::Response& r) {
      ++baixados_;
      r.set_content(pacote_, "application/octet-stream");
    });
  }};
};

TEST_F(FluxoLG, CaminhosDaInstalacao) {
  qrv::fakes::TVLGFalsa tv("127.0.0.72");
  const std::string inicio[] = {"Pegando a chave da TV...", "Baixando Quorvanos TV para LG...",
                                "Conectando na TV 127.0.0.72..."};
  const std::string pedido =
      "-f luna://com.webos.appInstallService/dev/install "
      "{\"id\":\"com.ares.defaultName\",\"ipkUrl\":\"/media/developer/temp/tv.ipk\",\"subscribe\":true}";
  const std::string abrir = " -n 1 -f luna://com.webos.applicationManager/launch {\"id\":\"com.quorvanos.tv\"}";
  // The Developer Mode app's own Extend comes first, so that our app ends on screen.
  const std::string estender =
      " -n 1 -f luna://com.webos.applicationManager/launch {\"id\":\"com.palmdts.devmode\",\"params\":{\"extend\":true}}";
  std::string pacote10 = qrv::teste::pacoteComVersao("1.0");
  std::string semVersao = qrv::teste::pacote(qrv::teste::controle({{"./control", "Version: 1.0\n"}}, "J"));

  struct Caso {
    const char* nome;
    std::string pacote;
    std::string instalada;  // empty: not installed
    std::string modo, versaoNova;
    std::vector<std::string> linhas;  // after the first three
    std::vector<std::string> pedidos;
    std::string erro;  // empty: success
    bool semLuna = false;
  } casos[] = {
      {"ja esta na versao", pacote10, "1.0", "instala", "1.0",
       {"Quorvanos TV já está na versão 1.0, a mais nova.", "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app..."},
       {"luna-send-pub" + estender, "luna-send-pub" + abrir}},
      {"versao diferente atualiza", pacote10, "1.1", "instala", "1.0",
       {"Quorvanos TV: na TV está a versão 1.1, atualizando para a 1.0.", "Mandando o app para a TV...",
        "Instalando na TV...", "Quorvanos TV: instalada a versão 1.0.", "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app..."},
       {"luna-send -i " + pedido, "luna-send" + estender, "luna-send" + abrir}},
      {"instalacao nova", pacote10, "", "instala", "1.0",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão 1.0.", "Mandando o app para a TV...", "Instalando na TV...",
        "Quorvanos TV: instalada a versão 1.0.", "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app..."},
       {"luna-send -i " + pedido, "luna-send" + estender, "luna-send" + abrir}},
      {"versao do pacote ilegivel e instalacao calada", semVersao, "", "instala-calada", "2.0",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão do pacote (ele não informa o número).", "Mandando o app para a TV...", "Instalando na TV...",
        "Quorvanos TV: instalada a versão 2.0.", "Estendendo o prazo do Modo Desenvolvedor na TV...", "Abrindo o app..."},
       {"luna-send -i " + pedido, "luna-send" + estender, "luna-send" + abrir}},
      {"sem resposta nas duas tentativas", pacote10, "", "nada", "",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão 1.0.", "Mandando o app para a TV...", "Instalando na TV..."},
       {"luna-send -i " + pedido, "luna-send -n 6 " + pedido},
       "a TV não respondeu ao pedido de instalação (programa luna-send, arquivo na TV com " +
           std::to_string(pacote10.size()) + " de " + std::to_string(pacote10.size()) +
           " bytes). Confira se o Modo Desenvolvedor não venceu (app Developer Mode na TV) e tente de novo. Enquanto "
           "isso, o navegador da TV em 127.0.0.1/tv mostra a mesma tela"},
      {"recusa com o motivo da TV", pacote10, "", "recusa", "",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão 1.0.", "Mandando o app para a TV...", "Instalando na TV..."},
       {"luna-send -i " + pedido}, "a TV recusou a instalação: FAILED_IPK_PARSE"},
      {"recusa sem motivo cita a ultima linha", pacote10, "0.5", "falha-curta", "",
       {"Quorvanos TV: na TV está a versão 0.5, atualizando para a 1.0.", "Mandando o app para a TV...",
        "Instalando na TV..."},
       {"luna-send -i " + pedido}, "a TV recusou a instalação: install failed"},
      {"recusa que nao termina cita o motivo", pacote10, "", "recusa-aberta", "",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão 1.0.", "Mandando o app para a TV...", "Instalando na TV..."},
       {"luna-send -i " + pedido}, "a TV recusou a instalação: Not enough space"},
      {"cliente luna nao encontrado", pacote10, "", "instala", "1.0",
       {"Quorvanos TV: o app ainda não está instalado; instalando a versão 1.0.", "Mandando o app para a TV...", "Instalando na TV..."},
       {}, "a TV recusou a instalação: sh: 1: luna-send: not found", true},
  };
  for (const auto& caso : casos) {
    fs::remove_all(tv.naTV("/media/developer/apps/usr/palm/applications/com.quorvanos.tv"));
    tv.esquecerPedidos();
    if (!caso.instalada.empty()) tv.instalarApp("com.quorvanos.tv", caso.instalada);
    tv.comportamento(caso.modo, "com.quorvanos.tv", caso.versaoNova);
    if (caso.semLuna) tv.semLuna();
    pacote_ = caso.pacote;

    std::vector<std::string> linhas;
    auto r = lg::instalarLG(tv.endereco(), " qwerty ", [&](const std::string& l) { linhas.push_back(l); }, app());

    std::vector<std::string> esperadas(std::begin(inicio), std::end(inicio));
    esperadas.insert(esperadas.end(), caso.linhas.begin(), caso.linhas.end());
    EXPECT_EQ(linhas, esperadas) << caso.nome;
    if (caso.erro.empty()) {
      EXPECT_TRUE(r) << caso.nome << ": " << r.error().texto;
    } else {
      ASSERT_FALSE(r) << caso.nome;
      EXPECT_EQ(r.error().texto, caso.erro) << caso.nome;
    }
    EXPECT_EQ(tv.pedidos(), caso.pedidos) << caso.nome;
    EXPECT_FALSE(fs::exists(tv.naTV("/media/developer/temp/tv.ipk"))) << caso.nome << ": the upload was left behind";
  }
}

TEST_F(FluxoLG, SemVereditoEsgotaOTempoEAindaRemoveOEnvio) {
  qrv::fakes::TVLGFalsa tv("127.0.0.73");
  tv.comportamento("sem-veredito", "com.quorvanos.tv", "");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  auto antes = std::chrono::steady_clock::now();
  auto r = lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app(), {.Instalacao = 1s});
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 15s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, lg::kDemorou);
  EXPECT_FALSE(fs::exists(tv.naTV("/media/developer/temp/tv.ipk")));
  // The install service saw its input end when the call gave up.
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return tv.entradaFechada(); }, 5s));
}

TEST_F(FluxoLG, EnvioQueFalhaNaoInstala) {
  qrv::fakes::TVLGFalsa tv("127.0.0.74");
  tv.comportamento("instala", "com.quorvanos.tv", "1.0");
  fs::remove_all(tv.naTV("/media/developer/temp"));
  std::ofstream(tv.naTV("/media/developer/temp")) << "not a folder";
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  auto r = lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "não consegui gravar o app na TV: a TV respondeu \"sh: 1: cannot create /media/developer/temp/tv.ipk: "
            "Directory nonexistent\". Confira se sobra espaço nela (apague apps que não usa) e tente de novo (Process "
            "exited with status 2)");
  EXPECT_TRUE(tv.pedidos().empty()) << "an install was asked for";
}

int descritoresAbertos() {
  int abertos = 0;
  for (int fd = 0; fd < 4096; ++fd) abertos += ::fcntl(fd, F_GETFD) != -1;
  return abertos;
}

// A set that stops answering or drops the connection half-way: one Portuguese line, after one
// wait, not one per command.
TEST_F(FluxoLG, TVQueCaiNoMeioDaInstalacao) {
  qrv::fakes::TVLGFalsa tv("127.0.0.85");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  const lg::ajustesLG curtos{.SSH = {.TCP = 2s, .Acesso = 2s, .Silencio = 1s}};
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::string erro;  // the text, or its start when it ends with "("
    std::chrono::milliseconds ate;
  } casos[] = {
      {"conexao cortada no envio", [&] { tv.cortarNoEnvio(); }, std::string(lg::kParouDeResponder) + " (", 3s},
      {"calada depois do envio", [&] { tv.calarDepoisDoEnvio(); }, lg::kParouDeResponder, 4s},
  };
  for (const auto& caso : casos) {
    tv.comportamento("instala", "com.quorvanos.tv", "1.0");
    caso.preparar();
    std::vector<std::string> linhas;
    auto antes = std::chrono::steady_clock::now();
    auto r = lg::instalarLG(tv.endereco(), "QWERTY", [&](const std::string& l) { linhas.push_back(l); }, app(), curtos);
    auto gasto = std::chrono::steady_clock::now() - antes;
    EXPECT_LT(gasto, caso.ate) << caso.nome;
    ASSERT_FALSE(r) << caso.nome;
    if (caso.erro.ends_with("(")) {
      EXPECT_TRUE(r.error().texto.starts_with(caso.erro) && r.error().texto.ends_with(")")) << caso.nome << ": " << r.error().texto;
    } else {
      EXPECT_EQ(r.error().texto, caso.erro) << caso.nome;
    }
    EXPECT_EQ(linhas.back(), "Mandando o app para a TV...") << caso.nome;
    EXPECT_TRUE(tv.pedidos().empty()) << caso.nome << ": an install was asked for";
  }
}

// Silent while the install service works: found by the set's silence, long before the install's
// own time limit.
TEST_F(FluxoLG, TVQueCalaDuranteAInstalacao) {
  qrv::fakes::TVLGFalsa tv("127.0.0.86");
  tv.comportamento("sem-veredito", "com.quorvanos.tv", "");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  std::atomic<bool> fim = false;
  std::optional<std::chrono::steady_clock::time_point> calou;
  qrv::FioUnido vigia([&] {
    while (!fim) {
      for (const auto& p : tv.pedidos()) {
        if (!calou && p.find("appInstallService") != std::string::npos) {
          EXPECT_TRUE(tv.calar());
          calou = std::chrono::steady_clock::now();
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::string> linhas;
  auto r = lg::instalarLG(tv.endereco(), "QWERTY", [&](const std::string& l) { linhas.push_back(l); }, app(),
                          {.Instalacao = 60s, .SSH = {.TCP = 2s, .Acesso = 2s, .Silencio = 1s}});
  auto terminou = std::chrono::steady_clock::now();
  fim = true;
  vigia.juntar();
  ASSERT_TRUE(calou);
  EXPECT_LT(terminou - *calou, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, lg::kParouDeResponder);
  EXPECT_EQ(linhas.back(), "Instalando na TV...");
}

// Falling silent once the app is installed, while it is opened and the session token read: no
// token comes back, which must not pass for a set that has none (installed, renewal never set up).
TEST_F(FluxoLG, TVQueCalaAoAbrirOAppNaoPassaPorSemToken) {
  qrv::fakes::TVLGFalsa tv("127.0.0.181");
  tv.comportamento("instala", "com.quorvanos.tv", "1.0");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  std::vector<std::string> linhas;
  bool calou = false;
  auto r = lg::instalarLG(tv.endereco(), "QWERTY",
                          [&](const std::string& l) {
                            linhas.push_back(l);
                            if (l == "Abrindo o app...") calou = tv.calar();
                          },
                          app(), {.SSH = {.TCP = 2s, .Acesso = 2s, .Silencio = 1s}});
  ASSERT_TRUE(calou);
  ASSERT_FALSE(r) << linhas.back();
  EXPECT_EQ(r.error().texto, lg::kParouDeResponder);
  EXPECT_EQ(linhas.back(), "Abrindo o app...");
}

// The time from a set going silent or dropping the connection to the task's "Não deu" line, with
// the product's own limits. A measurement, not a check: run with --gtest_also_run_disabled_tests.
TEST_F(FluxoLG, DISABLED_MedirQuedasComOsLimitesPadrao) {
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  struct Caso {
    const char* nome;
    std::function<void(qrv::fakes::TVLGFalsa&)> preparar;
    const char* modo;
    bool calarNaInstalacao;
  } casos[] = {
      {"conexao cortada no meio do envio", [](auto& tv) { tv.cortarNoEnvio(); }, "instala", false},
      {"calada logo depois do envio", [](auto& tv) { tv.calarDepoisDoEnvio(); }, "instala", false},
      {"calada durante a instalacao", [](auto&) {}, "sem-veredito", true},
  };
  for (const auto& caso : casos) {
    fs::remove(lg::arquivoDasChavesDeHost());
    qrv::fakes::TVLGFalsa tv("127.0.0.88");
    tv.comportamento(caso.modo, "com.quorvanos.tv", "1.0");
    caso.preparar(tv);
    std::atomic<bool> fim = false;
    std::optional<std::chrono::steady_clock::time_point> calou;
    qrv::FioUnido vigia([&] {
      while (!fim) {
        if (!calou && caso.calarNaInstalacao) {
          for (const auto& p : tv.pedidos())
            if (p.find("appInstallService") != std::string::npos) {
              tv.calar();
              calou = std::chrono::steady_clock::now();
            }
        }
        if (!calou && fs::exists(tv.naTV("/media/developer/temp/tv.ipk")) &&
            fs::file_size(tv.naTV("/media/developer/temp/tv.ipk")) == pacote_.size() && !caso.calarNaInstalacao)
          calou = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5ms);
      }
    });
    auto antes = std::chrono::steady_clock::now();
    auto r = lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app());
    auto depois = std::chrono::steady_clock::now();
    fim = true;
    vigia.juntar();
    auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << caso.nome << ": " << ms(depois - antes) << " ms desde o início, "
              << (calou ? ms(depois - *calou) : -1) << " ms desde a queda; " << (r ? "sucesso" : r.error().texto) << "\n";
  }
}

// Twenty installs on one set: the process holds no more descriptors after them than before, and
// no connection to the set stays open.
TEST_F(FluxoLG, VinteInstalacoesNaoDeixamConexoes) {
  qrv::fakes::TVLGFalsa tv("127.0.0.87");
  tv.comportamento("instala", "com.quorvanos.tv", "1.0");
  tv.instalarApp("com.quorvanos.tv", "1.0");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  auto instalar = [&] {
    auto r = lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app());
    EXPECT_TRUE(r) << r.error().texto;
  };
  instalar();  // the first one records the host key, opens the data folder's files
  int antes = descritoresAbertos();
  std::vector<int> abertas;
  for (int i = 0; i < 20; ++i) {
    instalar();
    abertas.push_back(tv.conexoesAbertas());
  }
  int depois = descritoresAbertos();
  EXPECT_EQ(depois, antes);
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return tv.conexoesAbertas() == 0; }, 5s)) << tv.conexoesAbertas();
  std::cout << "descritores antes " << antes << ", depois de 20 instalacoes " << depois
            << "; conexoes com a TV logo depois de cada uma:";
  for (int a : abertas) std::cout << " " << a;
  std::cout << "\n";
  for (int a : abertas) EXPECT_EQ(a, 0);
}

// The set's key comes first: a wrong passphrase is told before anything is downloaded.
// An install looks at what the set holds before it installs, for the remembered card: our app
// absent (a reset set) and another developer app there; the look is handed over once.
TEST_F(FluxoLG, OQueAInstalacaoViuNaTV) {
  qrv::fakes::TVLGFalsa tv("127.0.0.146");
  tv.comportamento("instala", "com.quorvanos.tv", "1.0");
  tv.instalarApp("com.quorvanos.fila", "2.0.3");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  EXPECT_FALSE(lg::tomarAppsVistosNaLG(tv.endereco())) << "nothing looked at yet";
  auto r = lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app());
  ASSERT_TRUE(r) << r.error().texto;
  auto vistos = lg::tomarAppsVistosNaLG(tv.endereco());
  ASSERT_TRUE(vistos);
  EXPECT_EQ(*vistos, std::vector<std::string>{"com.quorvanos.fila"});
  EXPECT_FALSE(lg::tomarAppsVistosNaLG(tv.endereco())) << "handed over once";

  // The next install finds ours there.
  ASSERT_TRUE(lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app()));
  vistos = lg::tomarAppsVistosNaLG(tv.endereco());
  ASSERT_TRUE(vistos);
  std::ranges::sort(*vistos);
  EXPECT_EQ(*vistos, (std::vector<std::string>{"com.quorvanos.fila", "com.quorvanos.tv"}));
}

TEST_F(FluxoLG, SenhaRecusadaAntesDeBaixar) {
  qrv::fakes::TVLGFalsa tv("127.0.0.140");
  pacote_ = qrv::teste::pacoteComVersao("1.0");
  std::vector<std::string> linhas;
  auto r = lg::instalarLG(tv.endereco(), "ZXCVBN", [&](const std::string& l) { linhas.push_back(l); }, app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, lg::kErroSenha);
  EXPECT_EQ(linhas, std::vector<std::string>{"Pegando a chave da TV..."});
  EXPECT_EQ(baixados_, 0);
}

TEST_F(FluxoLG, EntradasRecusadasAntesDeBaixar) {
  struct Caso {
    const char* nome;
    std::string senha, chave, pacote, erro;
  } casos[] = {
      {"senha so de espacos", "  \t ", "tv", "com.quorvanos.tv",
       "escreva a senha de 6 letras que aparece no app Developer Mode da TV"},
      {"pacote com aspas", "QWERTY", "tv", "com.q'; rm -rf /",
       "a entrada do catálogo deste app não pode ser usada (nome de arquivo ou pacote inválido)"},
      {"chave com barra", "QWERTY", "../tv", "com.quorvanos.tv",
       "a entrada do catálogo deste app não pode ser usada (nome de arquivo ou pacote inválido)"},
  };
  for (const auto& caso : casos) {
    auto a = app();
    a.Chave = caso.chave;
    a.Pacote = caso.pacote;
    std::vector<std::string> linhas;
    auto r = lg::instalarLG("127.0.0.75", caso.senha, [&](const std::string& l) { linhas.push_back(l); }, a);
    ASSERT_FALSE(r) << caso.nome;
    EXPECT_EQ(r.error().texto, caso.erro) << caso.nome;
    EXPECT_TRUE(linhas.empty()) << caso.nome;
  }
  EXPECT_EQ(baixados_, 0);
}

}  // namespace

namespace {

// appinfo.json as the set may hold it; anything but a JSON object with a text "version" is no version.
TEST_F(FluxoLG, VersaoNaTVSoDeUmAppinfoLegivel) {
  qrv::fakes::TVLGFalsa tv("127.0.0.82");
  auto chave = lg::abrirChave(tv.chave(), "QWERTY");
  ASSERT_TRUE(chave);
  auto conexao = lg::conectarLG(tv.endereco(), *chave);
  ASSERT_TRUE(conexao) << conexao.error().texto;
  struct Caso {
    const char* nome;
    std::optional<std::string> appinfo;  // none: no file
    const char* versao;
  } casos[] = {
      {"appinfo comum", "{\"id\":\"com.quorvanos.tv\",\"version\":\"1.2.3\",\"type\":\"web\"}", "1.2.3"},
      {"sem arquivo", std::nullopt, ""},
      {"versao numerica", "{\"version\":1.2}", ""},
      {"sem versao", "{\"id\":\"x\"}", ""},
      {"nao e JSON", "version: 1.0", ""},
      {"lista", "[\"1.0\"]", ""},
      {"aninhamento hostil", std::string(200000, '['), ""},
  };
  fs::path arquivo = tv.naTV("/media/developer/apps/usr/palm/applications/com.quorvanos.tv/appinfo.json");
  for (const auto& caso : casos) {
    fs::remove(arquivo);
    if (caso.appinfo) {
      fs::create_directories(arquivo.parent_path());
      std::ofstream(arquivo) << *caso.appinfo;
    }
    EXPECT_EQ(lg::versaoNaLG(**conexao, "com.quorvanos.tv"), caso.versao) << caso.nome;
  }
}

}  // namespace
