// The built program's discovery route, end to end, against fake devices on 127.0.10.x.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "apoio.h"
#include "base/http.h"
#include "tests/fakes/aparelho.h"
#include "tests/portal/portal_falso.h"

namespace {

using namespace std::chrono_literals;

// A search must list the televisions and leave out the router, although all three devices sit
// inside the network given.
TEST(RotaProcurar, RespondeComAsTVsDaRede) {
  auto roku = qrv::fakes::criarAparelho("roku@127.0.10.5,pronta,nome=Sala");
  auto lg = qrv::fakes::criarAparelho("lg@127.0.10.6");
  auto roteador = qrv::fakes::criarAparelho("roteador@127.0.10.7");
  qrv::teste::Instalador instalador(std::map<std::string, std::string>{{"QRV_REDE", "127.0.10.0/28"}});

  qrv::http::Pedido pedido;
  pedido.Endereco = instalador.pagina() + "api/procurar";
  pedido.Extras = {{"X-Qrv", "1"}, {"Content-Type", "application/json"}};
  pedido.Limite = 60s;
  auto resposta = qrv::http::postar(pedido, "{}");
  ASSERT_TRUE(resposta.has_value()) << resposta.error().texto;
  EXPECT_EQ(resposta->Status, 200);
  EXPECT_EQ(resposta->cabecalho("Content-Type"), "application/json");

  // Each television as one object with its keys in order; the router is not among them.
  EXPECT_NE(resposta->Corpo.find(R"({"ip":"127.0.10.5","nome":"Sala","marca":"TCL Roku TV","modelo":"43S5200",)"
                                 R"("tipo":"roku","pronta":true,"portas":[8060]})"),
            std::string::npos)
      << resposta->Corpo;
  EXPECT_NE(resposta->Corpo.find(R"({"ip":"127.0.10.6","nome":"[LG] webOS TV OLED55C1PSA","marca":"LG Electronics",)"
                                 R"("modelo":"LG TV","tipo":"lg","pronta":false,"portas":[3000,3001]})"),
            std::string::npos)
      << resposta->Corpo;
  EXPECT_EQ(resposta->Corpo.find("127.0.10.7"), std::string::npos) << resposta->Corpo;

  // With exceptions turned off, bad JSON comes back as a discarded value, and the next line can
  // print the body.
  auto documento = nlohmann::json::parse(resposta->Corpo, nullptr, false);
  ASSERT_FALSE(documento.is_discarded()) << resposta->Corpo;
  ASSERT_TRUE(documento["tvs"].is_array());
  std::vector<std::string> nossas;
  for (const auto& tv : documento["tvs"]) {
    std::string ip = tv["ip"];
    // Sets answering from other addresses are ignored. The comparison below still fixes the order,
    // .5 before .6.
    if (ip.starts_with("127.0.10.")) nossas.push_back(ip);
  }
  EXPECT_EQ(nossas, (std::vector<std::string>{"127.0.10.5", "127.0.10.6"}));

  pedido.Endereco = instalador.pagina() + "api/fechar";
  pedido.Limite = 5s;
  // The same request is reused, so the X-Qrv and Content-Type headers go along with it.
  ASSERT_TRUE(qrv::http::postar(pedido, "{}").has_value());
  EXPECT_EQ(instalador.processo().esperarFim(10s), 0);
}

// Calls the program as its page does.
qrv::http::Resposta chamar(const qrv::teste::Instalador& instalador, const std::string& rota, const char* metodo,
                           const std::string& corpo = {}) {
  qrv::http::Pedido pedido;
  pedido.Endereco = instalador.pagina() + rota;
  pedido.Extras = {{"X-Qrv", "1"}, {"Content-Type", "application/json"}};
  pedido.Limite = 60s;
  // Wrapped in string_view because == on two char pointers would compare addresses, not text. A
  // GET ignores `corpo`.
  auto resposta = std::string_view(metodo) == "GET" ? qrv::http::obter(pedido) : qrv::http::postar(pedido, corpo);
  // Thrown only when no response came back; a status such as 404 is returned for the caller to
  // check. GoogleTest reports the exception as a failure of the running test.
  if (!resposta) throw std::runtime_error(rota + ": " + resposta.error().texto);
  return *resposta;
}

void fechar(qrv::teste::Instalador& instalador) {
  (void)chamar(instalador, "api/fechar", "POST", "{}");
  // Waiting for the exit matters to the callers: they go on to read tvs.json or to start a second
  // program on the same folders.
  EXPECT_EQ(instalador.processo().esperarFim(10s), 0);
}

// A set found once is there at the next start, before any search; the next search that misses it
// says so; forgetting it takes it away for good.
TEST(RotaLembradas, TVsAchadasFicamParaAProximaVez) {
  qrv::teste::PastaTemporaria casa;
  const std::map<std::string, std::string> ambiente = {{"QRV_REDE", "127.0.10.16/28"},
                                                       {"HOME", casa.caminho().string()},
                                                       {"XDG_DATA_HOME", (casa.caminho() / "dados").string()}};
  // Outside the block, since the second run must find the set under the same id.
  std::string id;
  {
    // Lives only inside this block. When it ends the Roku is gone, which is what the second run's
    // search needs in order to miss it.
    auto roku = qrv::fakes::criarAparelho("roku@127.0.10.20,pronta,nome=Sala,dev=2.3.1");
    qrv::teste::Instalador instalador(ambiente);
    auto vazia = nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo);
    EXPECT_EQ(vazia, nlohmann::json::parse(R"({"tvs":[]})"));
    ASSERT_EQ(chamar(instalador, "api/procurar", "POST", "{}").Status, 200);
    // The Roku's app is read after the search has answered.
    nlohmann::json tv;
    // Polls until the single entry has its apps. `tv` keeps the last entry seen, so the checks
    // below and the failure message work from it.
    EXPECT_TRUE(qrv::teste::esperarAte([&] {
      auto lista = nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo)["tvs"];
      if (lista.size() != 1) return false;
      tv = lista[0];
      return !tv["apps"].empty();
    }, 30s)) << tv.dump();
    EXPECT_EQ(tv["ip"], "127.0.10.20");
    EXPECT_EQ(tv["nome"], "Sala");
    EXPECT_EQ(tv["tipo"], "roku");
    EXPECT_EQ(tv["nao_encontrada"], false);
    EXPECT_EQ(tv["apps"], nlohmann::json::parse(R"([{"chave":"tv","versao":"2.3.1"}])"));
    EXPECT_FALSE(tv["visto"].get<std::string>().empty());
    id = tv["id"];
    fechar(instalador);
  }
  // Read after fechar, when the program has exited and can no longer be writing it.
  const std::string arquivo = qrv::teste::lerArquivo(casa.caminho() / "dados" / "QuorvanosTV" / "tvs.json");
  EXPECT_NE(arquivo.find("roku:S0A19H000000"), std::string::npos) << "the Roku's device-id is its identity: " << arquivo;

  qrv::teste::Instalador instalador(ambiente);
  auto lista = nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo)["tvs"];
  ASSERT_EQ(lista.size(), 1u) << lista.dump();
  EXPECT_EQ(lista[0]["id"], id);
  EXPECT_EQ(lista[0]["nao_encontrada"], false) << "nothing searched yet in this run";
  ASSERT_EQ(chamar(instalador, "api/procurar", "POST", "{}").Status, 200);  // the Roku is gone now
  lista = nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo)["tvs"];
  // A set that was missed stays in the list and is only flagged; removing it takes
  // api/esquecer-tv.
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["nao_encontrada"], true);

  EXPECT_EQ(chamar(instalador, "api/esquecer-tv", "POST", R"({"id":"nenhuma"})").Status, 404);
  // dump() adds the quotes and escapes the id, so the body stays valid JSON whatever the id
  // contains.
  EXPECT_EQ(chamar(instalador, "api/esquecer-tv", "POST", R"({"id":)" + nlohmann::json(id).dump() + "}").Status, 204);
  EXPECT_EQ(nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo)["tvs"].size(), 0u);
  fechar(instalador);
}

// An install, by hand-typed address or not, leaves the set remembered with its result and the app
// it left there; the password never reaches the file.
TEST(RotaLembradas, InstalacaoFicaNoCartao) {
  qrv::teste::PortalFalso portal;
  auto roku = qrv::fakes::criarAparelho("roku@127.0.10.40,pronta,senha=s3nh4-da-roku,dev=1.0");
  qrv::teste::PastaTemporaria casa;
  // No QRV_REDE and no search in this test: the set becomes known through the install request
  // alone.
  qrv::teste::Instalador instalador({{"QRV_PORTAL", portal.endereco()},
                                     {"HOME", casa.caminho().string()},
                                     {"XDG_DATA_HOME", (casa.caminho() / "dados").string()}});
  // Starts an install and polls its progress by id until "fim" is true, then returns that last
  // progress, whose "ok" tells how it went. Failed installs also finish, so both outcomes come
  // back this way.
  auto instalar = [&](const std::string& senha) {
    auto corpo = nlohmann::json{{"IP", "127.0.10.40"}, {"Tipo", "roku"}, {"Senha", senha}, {"Apps", {"tv"}}};
    auto id = nlohmann::json::parse(chamar(instalador, "api/instalar", "POST", corpo.dump()).Corpo)["id"];
    nlohmann::json andamento;
    EXPECT_TRUE(qrv::teste::esperarAte([&] {
      andamento = nlohmann::json::parse(chamar(instalador, "api/andamento?id=" + id.get<std::string>(), "GET").Corpo);
      return andamento["fim"] == true;
    }, 60s));
    return andamento;
  };
  auto lembrada = [&] {
    auto lista = nlohmann::json::parse(chamar(instalador, "api/lembradas", "GET").Corpo)["tvs"];
    // Null unless exactly one set is remembered, so a second install that added a duplicate entry
    // would fail the checks as well.
    return lista.size() == 1 ? lista[0] : nlohmann::json();
  };

  // The wrong password goes first, so the later success must replace a stored failure on the same
  // entry.
  auto errada = instalar("outra");
  EXPECT_EQ(errada["ok"], false) << errada.dump();
  auto tv = lembrada();
  ASSERT_FALSE(tv.is_null()) << "the typed address is remembered";
  EXPECT_EQ(tv["tipo"], "roku");
  EXPECT_EQ(tv["instalacao"]["pronto"], false);
  EXPECT_TRUE(tv["instalacao"]["resultado"].get<std::string>().starts_with("Não deu: ")) << tv.dump();

  auto certa = instalar("s3nh4-da-roku");
  ASSERT_EQ(certa["ok"], true) << certa.dump();
  tv = lembrada();
  EXPECT_EQ(tv["instalacao"]["pronto"], true) << tv.dump();
  EXPECT_EQ(tv["instalacao"]["resultado"], "Pronto!");
  EXPECT_FALSE(tv["instalacao"]["quando"].get<std::string>().empty());
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(tv["apps"].size(), 1u) << tv.dump();
  EXPECT_EQ(tv["apps"][0]["chave"], "tv");

  fechar(instalador);
  const std::string arquivo = qrv::teste::lerArquivo(casa.caminho() / "dados" / "QuorvanosTV" / "tvs.json");
  // Shows that the file really holds this set; without it, the two absence checks below would also
  // pass on an empty file.
  EXPECT_NE(arquivo.find("127.0.10.40"), std::string::npos);
  // Searching for the start of the password also catches a shortened copy. The rejected password,
  // "outra", must be absent too.
  EXPECT_EQ(arquivo.find("s3nh4"), std::string::npos) << arquivo;
  EXPECT_EQ(arquivo.find("outra"), std::string::npos) << arquivo;
}

}  // namespace
