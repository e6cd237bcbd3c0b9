#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apoio.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The built program in its renewal mode, as the launch agent starts it: it renews every stored
// set, logs, prints nothing and ends with 0, without opening its page.
TEST(ModoRenovar, RenovaTodasAsTVsEAcaba) {
  std::vector<std::string> recebidos;
  std::mutex mu;
  qrv::teste::ServidorLocal sessao(
      [&](httplib::Server& s) {
        s.Get("/secure/ResetDevModeSession.dev", [&](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard trava(mu);
          recebidos.push_back(req.get_param_value("sessionToken"));
          res.status = 403;
          res.set_content("sessão\nvencida", "text/plain");
        });
        s.Get("/secure/CheckDevModeSession.dev", [&](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"result":"success","errorCode":"200","errorMsg":"999:58:40"})", "application/json");
        });
      },
      "127.0.0.79");
  qrv::teste::PastaTemporaria casa;
  fs::path dados = casa.caminho() / "dados" / "QuorvanosTV";
  fs::create_directories(dados);
  std::ofstream(dados / "lg.json") << "{\n  \"10.0.0.7\": \"aaaaaaaaaaaaaaaaaaaa\",\n  \"10.0.0.8\": \"bbbbbbbbbbbbbbbbbbbb\"\n}";

  struct Caso {
    const char* nome;
    std::vector<std::string> argumentos;
    bool renova;
  } casos[] = {
      {"primeiro argumento", {"--renovar-lg"}, true},
      {"segundo argumento abre a tela", {"x", "--renovar-lg"}, false},
      {"com valor abre a tela", {"--renovar-lg=1"}, false},
  };
  for (const auto& caso : casos) {
    fs::remove(dados / "renovacao.log");
    std::vector<std::string> args = {qrv::teste::caminhoDoInstalador()};
    args.insert(args.end(), caso.argumentos.begin(), caso.argumentos.end());
    qrv::teste::Processo programa(args, {{"HOME", casa.caminho().string()},
                                         {"XDG_DATA_HOME", (casa.caminho() / "dados").string()},
                                         {"QRV_SESSAO_LG", sessao.base()},
                                         {"QRV_NAVEGADOR", "nenhum"}});
    if (caso.renova) {
      EXPECT_EQ(programa.esperarFim(30s), 0) << caso.nome;
      EXPECT_FALSE(programa.linha(100ms)) << caso.nome << ": the renewal mode printed something";
      std::ifstream f(dados / "renovacao.log");
      std::stringstream s;
      s << f.rdbuf();
      EXPECT_NE(s.str().find(" TV 10.0.0.7: 403 sessão vencida\n"), std::string::npos) << s.str();
      EXPECT_NE(s.str().find(" TV 10.0.0.8: 403 sessão vencida\n"), std::string::npos) << s.str();
      EXPECT_NE(s.str().find(" TV 10.0.0.8: tempo restante: 999:58\n"), std::string::npos) << s.str();
    } else {
      auto linha = programa.linha(10s);
      ASSERT_TRUE(linha) << caso.nome;
      EXPECT_TRUE(linha->starts_with("Instalador das Plataformas em TV dos Quorvanos aberto em http://127.0.0.1:"))
          << caso.nome << ": " << *linha;
      EXPECT_FALSE(fs::exists(dados / "renovacao.log")) << caso.nome;
    }
  }
  std::lock_guard trava(mu);
  EXPECT_EQ(recebidos, (std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb"}));
}

}  // namespace
