/*
 * Starts the installer as a separate process with --renovar-lg and checks what it leaves behind:
 * exit status, output, log and the file of remembered sets. A local HTTP server stands in for the
 * session service; each run finds it through QRV_SESSAO_LG, while HOME and XDG_DATA_HOME point
 * into a temporary folder. lg.json, with one token per address, has to be written before the
 * program starts, since it names the sets to renew.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apoio.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The built program in its renewal mode, as the launch agent starts it: it renews every stored
// set, logs, prints nothing and ends with 0, without opening its page.
TEST(ModoRenovar, RenovaTodasAsTVsEAcaba) {
  std::vector<std::string> recebidos;
  // The server's handlers run on its own threads while the test body reads the list, so both sides
  // take this lock.
  std::mutex mu;
  qrv::teste::ServidorLocal sessao(
      [&](httplib::Server& s) {
        s.Get("/secure/ResetDevModeSession.dev", [&](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard trava(mu);
          recebidos.push_back(req.get_param_value("sessionToken"));
          // The renewal is refused with a line break in the body, which has to reach the log as a
          // single line, "403 sessão vencida".
          res.status = 403;
          res.set_content("sessão\nvencida", "text/plain");
        });
        // The time left is answered with success although the renewal above was refused, so the
        // log must carry both lines for a set.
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
    // False where the flag is not exactly the first argument; the program then opens its page
    // instead.
    bool renova;
  } casos[] = {
      {"primeiro argumento", {"--renovar-lg"}, true},
      {"segundo argumento abre a tela", {"x", "--renovar-lg"}, false},
      {"com valor abre a tela", {"--renovar-lg=1"}, false},
  };
  for (const auto& caso : casos) {
    // A log left by the first row would make the check for its absence fail in the later rows.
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
      // 999:58:40 is logged as 999:58, without the seconds.
      EXPECT_NE(s.str().find(" TV 10.0.0.8: tempo restante: 999:58\n"), std::string::npos) << s.str();
    } else {
      // A run that opens its page is not expected to end by itself, so the test waits for its
      // first line instead of its exit.
      auto linha = programa.linha(10s);
      ASSERT_TRUE(linha) << caso.nome;
      EXPECT_TRUE(linha->starts_with("Instalador das Plataformas em TV dos Quorvanos aberto em http://127.0.0.1:"))
          << caso.nome << ": " << *linha;
      EXPECT_FALSE(fs::exists(dados / "renovacao.log")) << caso.nome;
    }
  }
  std::lock_guard trava(mu);
  // Two tokens over three runs: the first run sent both, in key order, and the other two sent
  // none.
  EXPECT_EQ(recebidos, (std::vector<std::string>{"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb"}));
}

std::string lerTudo(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The renewal mode keeps each time left it learns with the remembered LG, for the page to show; a
// remembered file it cannot read is the program's to set aside and tell, so it stays untouched.
TEST(ModoRenovar, GuardaOTempoRestanteComATVLembrada) {
  qrv::teste::ServidorLocal sessao(
      [&](httplib::Server& s) {
        s.Get("/secure/ResetDevModeSession.dev", [&](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"result":"success"})", "application/json");
        });
        s.Get("/secure/CheckDevModeSession.dev", [&](const httplib::Request& req, httplib::Response& res) {
          // Only the first set's session says how long it has.
          bool conhecida = req.get_param_value("sessionToken") == "aaaaaaaaaaaaaaaaaaaa";
          res.set_content(conhecida ? R"({"result":"success","errorCode":"200","errorMsg":"999:58:40"})"
                                    : R"({"result":"fail","errorCode":"500","errorMsg":"Session expired"})",
                          "application/json");
        });
      },
      "127.0.0.78");
  const std::string lembradas =
      R"({"versao":1,"tvs":[)"
      R"({"id":"l1","tipo":"lg","nome":"Caixa","ip":"10.0.0.7","visto":1700000000,"modo_dev_ate":1700003600,)"
      R"("apps":[{"chave":"tv","versao":"3.2.1"}]},)"
      R"({"id":"l2","tipo":"lg","nome":"Vitrine","ip":"10.0.0.8","visto":1600000000,"modo_dev_ate":1600003600},)"
      R"({"id":"r1","tipo":"roku","nome":"Sala","ip":"10.0.0.9","visto":1500000000}]})";
  // 3596400 + 3480 + 40 = 3599920 seconds, the 999:58:40 that the service answers for the first
  // set.
  constexpr int64_t kResta = 999 * 3600 + 58 * 60 + 40;
  struct Caso {
    const char* nome;
    std::optional<std::string> arquivo;  // none: no remembered file
    bool renovado;                       // the first LG's end moved to the time left from now
  } casos[] = {
      {"remembered LG, another LG and a Roku", lembradas, true},
      {"no remembered file", std::nullopt, false},
      {"damaged remembered file", lembradas.substr(0, 90), false},
  };
  for (const auto& caso : casos) {
    qrv::teste::PastaTemporaria casa;
    fs::path dados = casa.caminho() / "dados" / "QuorvanosTV";
    fs::create_directories(dados);
    std::ofstream(dados / "lg.json") << "{\n  \"10.0.0.7\": \"aaaaaaaaaaaaaaaaaaaa\",\n  \"10.0.0.8\": "
                                        "\"bbbbbbbbbbbbbbbbbbbb\"\n}";
    if (caso.arquivo) std::ofstream(dados / "tvs.json") << *caso.arquivo;
    // The clock is read before and after the run, so the end the program stores must lie between
    // antes + kResta and depois + kResta, however long the run took.
    const int64_t antes = std::time(nullptr);
    qrv::teste::Processo programa({qrv::teste::caminhoDoInstalador(), "--renovar-lg"},
                                  {{"HOME", casa.caminho().string()},
                                   {"XDG_DATA_HOME", (casa.caminho() / "dados").string()},
                                   {"QRV_SESSAO_LG", sessao.base()},
                                   {"QRV_NAVEGADOR", "nenhum"}});
    ASSERT_EQ(programa.esperarFim(30s), 0) << caso.nome;
    const int64_t depois = std::time(nullptr);

    std::vector<std::string> outros;
    // Looks for anything else the run left under a name starting with tvs, such as a copy set
    // aside or a temporary file; the file itself and its lock are expected.
    for (const auto& e : fs::directory_iterator(dados)) {
      std::string nome = e.path().filename().string();
      if (nome.starts_with("tvs") && nome != "tvs.json" && nome != "tvs.json.trava") outros.push_back(nome);
    }
    // front() is evaluated just when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(outros.empty()) << caso.nome << ": " << outros.front();
    if (!caso.renovado) {
      if (caso.arquivo) {
        // Compared byte for byte, so the damaged file, cut at 90 bytes, was neither repaired nor
        // rewritten.
        EXPECT_EQ(lerTudo(dados / "tvs.json"), *caso.arquivo) << caso.nome;
      } else {
        EXPECT_FALSE(fs::exists(dados / "tvs.json")) << caso.nome;
      }
      continue;
    }
    auto depoisDaRenovacao = nlohmann::json::parse(lerTudo(dados / "tvs.json"));
    auto esperado = nlohmann::json::parse(*caso.arquivo);
    // Keyed by id, so the checks do not depend on the order of the sets in the rewritten file; the
    // count of three shows that the other LG and the Roku were kept.
    std::map<std::string, nlohmann::json> porId;
    for (const auto& tv : depoisDaRenovacao["tvs"]) porId[tv["id"]] = tv;
    ASSERT_EQ(porId.size(), 3u) << caso.nome;
    int64_t ate = porId["l1"]["modo_dev_ate"];
    EXPECT_GE(ate, antes + kResta) << caso.nome;
    EXPECT_LE(ate, depois + kResta) << caso.nome;
    EXPECT_EQ(porId["l1"]["apps"], esperado["tvs"][0]["apps"]) << caso.nome;
    EXPECT_EQ(porId["l1"]["visto"], 1700000000) << caso.nome << ": a renewal does not see the set";
    EXPECT_EQ(porId["l2"]["modo_dev_ate"], 1600003600) << caso.nome << ": no time left was given for it";
    EXPECT_EQ(porId["r1"]["nome"], "Sala") << caso.nome;
  }
}

}  // namespace
