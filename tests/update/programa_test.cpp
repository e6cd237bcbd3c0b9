// The built program updating itself as a user meets it: installed in a folder, started, asked
// for the update through its web API, against the fake portal. Builds that cannot run, that end
// at once or that are not newer leave the running program in place and working.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "qrv/versao.h"
#include "tests/update/ambiente.h"
#include "update/trocar.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The number of requests for this path tells a refusal before the download from one after it.
constexpr const char* kBaixar = "/downloads/instalador_tv/baixar/linux";

// Gone, or a zombie waiting for init: in either case it runs no more.
bool acabou(const std::string& pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means gone, as
  // other errors can come from a process that is still there.
  if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) return true;
  std::ifstream estado("/proc/" + pid + "/stat");
  std::string linha;
  std::getline(estado, linha);
  // The state follows the program's name, which stands in parentheses and may itself contain some,
  // so the last one is searched for. In "123 (sh) Z" it is at 7 and the state at 9.
  auto fecha = linha.rfind(')');
  // If the process vanished after the kill, the line is empty and the answer is false. The caller
  // polls, and the next kill reports ESRCH.
  return fecha != std::string::npos && linha.size() > fecha + 2 && linha[fecha + 2] == 'Z';
}

fs::path comSufixo(fs::path caminho, const char* sufixo) {
  // += extends the last name, as in "quorvanos-tv.velho", where /= would add a folder level.
  caminho += sufixo;
  return caminho;
}

// A running copy of the program, its page address read from its start line.
class Rodando {
 public:
  Rodando(const fs::path& programa, const fs::path& casa, const std::string& portal)
      : Rodando(std::vector<std::string>{programa.string()}, casa, portal) {}
  // The home and data folders lie inside the test's own folder and the portal is the fake one. The
  // constructor waits up to 20 s for the start line and throws without it, so an object that
  // exists has a known address.
  Rodando(const std::vector<std::string>& argumentos, const fs::path& casa, const std::string& portal)
      : processo_(argumentos, {{"HOME", casa.string()},
                                        {"XDG_DATA_HOME", (casa / "xdg").string()},
                                        {"QRV_PORTAL", portal},
                                        {"QRV_NAVEGADOR", "nenhum"},
                                        {"QRV_SESSAO_LG", "http://127.0.0.1:9"},
                                        {"QRV_REDE", "127.0.0.254/32"}}) {
    auto linha = processo_.linha(20s);
    if (!linha) throw std::runtime_error("sem linha inicial");
    std::string inicio = std::string(update::kLinhaDeInicio) + " http://127.0.0.1:";
    if (!linha->starts_with(inicio)) throw std::runtime_error("linha inicial inesperada: " + *linha);
    std::string resto = linha->substr(inicio.size());
    // From "40123/abc/" stoi stops at the slash and gives 40123.
    porta_ = std::stoi(resto);
    prefixo_ = resto.substr(resto.find('/'));
    // Dropping the final slash turns "/abc/" into "/abc", so routes that begin with a slash can be
    // appended directly.
    prefixo_.pop_back();
  }

  // The result is empty when no answer came, so callers check it before reading the status. The
  // read timeout leaves room for slow answers.
  httplib::Result post(const std::string& rota, const std::string& corpo = "{}") {
    httplib::Client cliente("127.0.0.1", porta_);
    cliente.set_read_timeout(30s);
    return cliente.Post(prefixo_ + rota, {{"X-Qrv", "1"}}, corpo, "application/json");
  }

  httplib::Result get(const std::string& rota) {
    httplib::Client cliente("127.0.0.1", porta_);
    cliente.set_read_timeout(30s);
    return cliente.Get(prefixo_ + rota, {{"X-Qrv", "1"}});
  }

  // The task's lines so far.
  nlohmann::json linhas(const std::string& id) {
    httplib::Client cliente("127.0.0.1", porta_);
    auto a = cliente.Get(prefixo_ + "/api/andamento?id=" + id, {{"X-Qrv", "1"}});
    // A missing or failed answer counts as no lines yet, so callers that poll simply try again.
    if (!a || a->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(a->body)["linhas"];
  }

  // Starts a task and follows it to its end, as the page does.
  nlohmann::json tarefa(const std::string& rota, const std::string& corpo = "{}") {
    auto r = post(rota, corpo);
    // A request that was not accepted gives a JSON null, which callers can tell from a task that
    // ran and failed.
    if (!r || r->status != 200) return nullptr;
    return acompanhar(nlohmann::json::parse(r->body)["id"]);
  }

  // Polls for up to 60 s and returns the last state seen, finished or not, so a task that hangs
  // fails the caller's comparison. After a successful update the program ends 1.5 s later, and the
  // final state has to be fetched within that time.
  nlohmann::json acompanhar(const std::string& id) {
    httplib::Client cliente("127.0.0.1", porta_);
    nlohmann::json andamento;
    esperarAte([&] {
      auto a = cliente.Get(prefixo_ + "/api/andamento?id=" + id, {{"X-Qrv", "1"}});
      // No answer is not taken as the end: the last state is kept and the polling goes on.
      if (!a) return false;
      andamento = nlohmann::json::parse(a->body);
      return andamento["fim"] == true;
    }, 60s);
    return andamento;
  }

  Processo& processo() { return processo_; }

 private:
  // The process is started first, and the two fields below are read from its output.
  Processo processo_;
  int porta_ = 0;
  std::string prefixo_;
};

// The real program is installed as 1.9 and the portal announces 2.0 under number 11. A test
// publishes a download with publicar, starts the program with Rodando and drives it only through
// its web API, so what is judged is a real process with real files.
class ProgramaSeAtualiza : public ComDados {
 protected:
  void SetUp() override {
    ComDados::SetUp();
    binario = ler(QRV_PROGRAMA);
    ASSERT_FALSE(binario.empty());
    pasta = instalarEm(casa.caminho() / "opt", binario, "1.9");
    executavel = pasta / "bin" / "quorvanos-tv";
    portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.0", 11)});
  }
  // The archive is always labelled 2.0, whatever the program inside answers. That lets a test
  // publish a build whose own version contradicts the portal.
  void publicar(const std::string& programa) {
    portal.definir(kBaixar, {.Tipo = "application/zip", .Corpo = zipDoLinux(programa, "2.0")});
  }
  // Nothing of an attempt stays beside the folder or in the data folder.
  void semSobras(const std::string& caso) {
    // The five are the unit's folder, bin, the program, versao.txt and quorvanos-tv.instalacao. A
    // leftover .novo or .velho would be at least a sixth.
    EXPECT_EQ(arvore(casa.caminho() / "opt").size(), 5u) << caso << ": " << ::testing::PrintToString(arvore(casa.caminho() / "opt"));
    for (const char* nome : {"instalador-novo.zip", "instalador-novo.zip.baixando", "prova", "inicio-novo.txt"}) {
      EXPECT_FALSE(fs::exists(dados() / nome)) << caso << ": " << nome;
    }
  }

  // The installed program's bytes, kept to prove later that it was not replaced.
  std::string binario;
  fs::path pasta, executavel;
};

TEST_F(ProgramaSeAtualiza, BuildsRuinsNaoTiramOProgramaDoAr) {
  const std::string naoFunciona = "Não deu: a versão baixada não funciona neste computador (";
  // The first three builds fail when asked for their version, and the last one only when it is
  // opened. In the ELF row the literal is split after \x7f because the E is a hexadecimal digit
  // and would be read as part of the escape. The length 7 is given explicitly.
  struct Caso {
    const char* nome;
    std::string programa;
    std::string ultima;  // the beginning of the task's last line
  } casos[] = {
      {"ELF estragado", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(4000, '\x55'), naoFunciona},
      {"interpretador que falta", "#!/nao/existe/ld-linux\n", naoFunciona},
      {"a mesma versão (o próprio programa)", binario,
       "Não deu: a versão baixada (1.9) não é mais nova que esta (1.9)"},
      {"sai logo ao abrir", programaQueSai("2.0"), "Não deu: a nova versão não abriu; continuo na versão 1.9"},
  };
  // One process goes through all the cases, so each attempt also shows that the failure before it
  // did not block the next.
  Rodando programa(executavel, casa.caminho(), portal.endereco());
  for (const auto& c : casos) {
    publicar(c.programa);
    auto fim = programa.tarefa("/api/atualizar-se");
    ASSERT_TRUE(fim.is_object()) << c.nome;
    EXPECT_EQ(fim["ok"], false) << c.nome;
    std::string ultima = fim["linhas"].back();
    EXPECT_EQ(ultima.substr(0, c.ultima.size()), c.ultima) << c.nome << ": " << ultima;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary.
    EXPECT_TRUE(ler(executavel) == binario) << c.nome << ": the installed program is untouched";
    semSobras(c.nome);
    auto vivo = programa.post("/api/vivo");
    ASSERT_TRUE(vivo) << c.nome << ": the program must still answer";
    EXPECT_EQ(vivo->status, 204) << c.nome;
  }
  // Two seconds outlast the 1.5 s delay of the exit, so one wrongly scheduled by the last case
  // would be noticed.
  EXPECT_FALSE(programa.processo().esperarFim(2s).has_value()) << "the old copy keeps running";
}

TEST_F(ProgramaSeAtualiza, UmaSoVersaoNaOpcaoNaPaginaENaComparacao) {
  const std::string versao(kVersaoDoInstalador);
  // Given this option the program prints its version and ends with 0, serving nothing.
  Processo perguntada({executavel.string(), std::string(update::kOpcaoVersao)}, {});
  EXPECT_EQ(perguntada.linha(20s).value_or(""), versao);
  EXPECT_EQ(perguntada.esperarFim(20s), 0);

  Rodando programa(executavel, casa.caminho(), portal.endereco());
  auto pagina = programa.get("/");
  ASSERT_TRUE(pagina);
  EXPECT_NE(pagina->body.find(versao), std::string::npos) << "the page's footer shows the version";
  struct Caso {
    long long numero;
    // Both rows publish the name "2.0" and only the number differs: the program's own number
    // offers nothing, one more offers the update.
    std::string nova;
  } casos[] = {{kNumeroDoInstalador, ""}, {kNumeroDoInstalador + 1, "2.0"}};
  for (const auto& c : casos) {
    portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.0", c.numero)});
    auto versoes = programa.get("/api/versoes");
    ASSERT_TRUE(versoes);
    auto lidas = nlohmann::json::parse(versoes->body);
    EXPECT_EQ(lidas["instalador"], versao) << c.numero;
    EXPECT_EQ(lidas["nova"], c.nova) << c.numero;
  }
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.0", kNumeroDoInstalador)});
  auto fim = programa.tarefa("/api/atualizar-se");
  // The task applies the same comparison as the page: an equal number is refused, before any
  // download.
  EXPECT_EQ(fim["linhas"].back(), "Não deu: este instalador já é o mais novo (" + versao + ")");
  EXPECT_EQ(portal.pedidos(kBaixar), 0);
}

TEST_F(ProgramaSeAtualiza, ANovaComecaEAVelhaSai) {
  fs::path marca = casa.caminho() / "iniciou";
  publicar(programaQueMarca(marca, "2.0"));
  Rodando programa(executavel, casa.caminho(), portal.endereco());
  auto fim = programa.tarefa("/api/atualizar-se");
  // The whole answer is compared, so an extra progress line would fail the test too.
  EXPECT_EQ(fim, nlohmann::json::parse(R"({"linhas":["Baixando o instalador 2.0...",
    "Trocando o instalador 1.9 pelo 2.0. Ele fecha e abre de novo sozinho."],"fim":true,"ok":true})"));
  // The mark is read once, without polling, because the task may report success only after the new
  // copy has started.
  EXPECT_EQ(ler(marca), "2.0 começou\n") << "the new copy started before the task ended";
  // Nobody asks the old process to close: it ends by itself with status 0.
  EXPECT_EQ(programa.processo().esperarFim(10s), 0);
  EXPECT_EQ(ler(pasta / "versao.txt"), "2.0\n");
  semSobras("deu certo");
}

TEST_F(ProgramaSeAtualiza, CortadaEntreAsRenomeacoesVoltaAoAbrir) {
  // What a kill between the two renames leaves where the file system cannot exchange: only the .velho.
  fs::path velho = comSufixo(pasta, ".velho");
  // The unit now exists only under the .velho name, and the program is started from there.
  fs::rename(pasta, velho);
  Rodando programa(velho / "bin" / "quorvanos-tv", casa.caminho(), portal.endereco());
  // The folder is put back before the start line is printed, and Rodando returns only after that
  // line, so no wait is needed here.
  EXPECT_TRUE(fs::exists(executavel));
  EXPECT_FALSE(fs::exists(velho));
  // The program goes on serving after the folder it was started from has been renamed, and closes
  // when asked.
  auto fechar = programa.post("/api/fechar");
  ASSERT_TRUE(fechar);
  EXPECT_EQ(programa.processo().esperarFim(5s), 0);
}

TEST_F(ProgramaSeAtualiza, DuranteUmaInstalacaoEsperaEDepoisSeAtualiza) {
  fs::path marca = casa.caminho() / "iniciou";
  publicar(programaQueMarca(marca, "2.0"));
  // The set's key server, the install's first step, answers only once the update has been
  // refused: the install stays under way however slowly the machine gets there.
  std::atomic<bool> liberar{false};
  httplib::Server chaveLenta;
  chaveLenta.Get("/webos_rsa", [&](const httplib::Request&, httplib::Response& res) {
    // The 60 s limit keeps a test that went wrong from holding this request for ever.
    esperarAte([&] { return liberar.load(); }, 60s);
    res.status = 404;
  });
  // Binding on the test's own thread makes a port already in use fail here, before the server
  // thread exists.
  ASSERT_TRUE(chaveLenta.bind_to_port("127.0.0.175", 9991));
  std::thread servindo([&] { chaveLenta.listen_after_bind(); });
  // A failed ASSERT returns from the middle of the test, so the cleanup sits in a destructor. The
  // handler is released first, as it could otherwise hold up the stop for as long as 60 s. The
  // join comes last, since destroying a thread that is still joinable ends the whole process.
  struct Parar {
    httplib::Server& s;
    std::thread& t;
    std::atomic<bool>& liberar;
    ~Parar() {
      liberar = true;
      s.stop();
      t.join();
    }
  } parar{chaveLenta, servindo, liberar};
  Rodando programa(executavel, casa.caminho(), portal.endereco());
  auto instalar = programa.post("/api/instalar", R"({"IP":"127.0.0.175","Tipo":"lg","Senha":"ABCDEF","Apps":["tv"]})");
  ASSERT_TRUE(instalar);
  ASSERT_EQ(instalar->status, 200) << instalar->body;
  const std::string id = nlohmann::json::parse(instalar->body)["id"];
  // The update is asked for once the install is under way, past its own look at a running update.
  ASSERT_TRUE(esperarAte([&] { return !programa.linhas(id).empty(); }, 20s));

  auto recusada = programa.tarefa("/api/atualizar-se");
  // Now the key request gets its 404 and the install can come to its end.
  liberar = true;
  auto instalacao = programa.acompanhar(id);
  // The first line confirms that the install had reached the key step, where it was being held.
  EXPECT_EQ(instalacao["linhas"][0], "Pegando a chave da TV...") << instalacao.dump();
  EXPECT_EQ(recusada, nlohmann::json::parse(R"({"linhas":["Não deu: espere as instalações terminarem; o instalador se atualiza depois"],
    "fim":true,"ok":false})"));
  EXPECT_TRUE(ler(executavel) == binario);
  // The refusal came before any download.
  EXPECT_EQ(portal.pedidos(kBaixar), 0);

  // Once the install has ended, asking again goes through.
  auto depois = programa.tarefa("/api/atualizar-se");
  EXPECT_EQ(depois["ok"], true) << depois.dump();
  EXPECT_EQ(programa.processo().esperarFim(10s), 0);
  EXPECT_EQ(ler(marca), "2.0 começou\n");
}

TEST_F(ProgramaSeAtualiza, ANovaQueNaoAbreATempoEhEncerrada) {
  // A build that takes longer than the start limit: it must not live on (and later open its own
  // window from a deleted folder) once the old copy has put itself back.
  fs::path pid = casa.caminho() / "pid";
  // The script answers the version at once, so it passes that check and fails only on starting in
  // time. It writes its process number under another name and then renames the file, so a reader
  // finds it complete or not at all.
  publicar("#!/bin/sh\n"
           "if [ \"$1\" = --versao ]; then echo 2.0; exit 0; fi\n"
           "echo $$ > '" + pid.string() + ".escrevendo' && mv '" + pid.string() + ".escrevendo' '" + pid.string() + "'\n"
           "/bin/sleep 120\n"
           "echo '" + std::string(update::kLinhaDeInicio) + " http://127.0.0.1:1/x/'\n");
  Rodando programa(executavel, casa.caminho(), portal.endereco());
  auto fim = programa.tarefa("/api/atualizar-se");
  EXPECT_EQ(fim["linhas"].back(), "Não deu: a nova versão não abriu; continuo na versão 1.9") << fim.dump();
  EXPECT_TRUE(ler(executavel) == binario);
  semSobras("demorou");
  std::string lido = ler(pid);
  ASSERT_FALSE(lido.empty()) << "the new copy was started";
  // The newline from echo goes, because the number becomes part of a /proc path.
  lido.pop_back();
  // Following the task takes at most 60 s and this wait 30 s, less than the script's sleep of 120
  // s, so a copy that is gone by then was ended and did not just finish.
  EXPECT_TRUE(esperarAte([&] { return acabou(lido); }, 30s)) << "the late copy " << lido << " still runs";
  auto vivo = programa.post("/api/vivo");
  ASSERT_TRUE(vivo);
  EXPECT_EQ(vivo->status, 204);
}

TEST_F(ProgramaSeAtualiza, ACopiaNovaSoServeSeAVelhaNaoDesistiu) {
  fs::path marca = dados() / "troca-pendente";
  // The first copy is started as a bare Processo because it must print no start line, and Rodando
  // would throw on that.
  const std::map<std::string, std::string> ambiente{{"HOME", casa.caminho().string()},
                                                    {"XDG_DATA_HOME", (casa.caminho() / "xdg").string()},
                                                    {"QRV_PORTAL", portal.endereco()},
                                                    {"QRV_NAVEGADOR", "nenhum"}};
  // Given up on: the file is gone. It ends at once, serving nothing.
  Processo desistida({executavel.string(), std::string(update::kOpcaoDepoisDaTroca), marca.string()}, ambiente);
  // No line at all and status 0: giving up is a normal end, not an error.
  EXPECT_EQ(desistida.linha(20s), std::nullopt);
  EXPECT_EQ(desistida.esperarFim(20s), 0);

  // Still wanted: it takes the file, then serves.
  escrever(marca, "");
  Rodando aceita({executavel.string(), std::string(update::kOpcaoDepoisDaTroca), marca.string()}, casa.caminho(),
                 portal.endereco());
  // The start line has been read by now, so the file was taken before the copy began to serve.
  EXPECT_FALSE(fs::exists(marca));
  auto vivo = aceita.post("/api/vivo");
  ASSERT_TRUE(vivo);
  EXPECT_EQ(vivo->status, 204);
}

TEST_F(ProgramaSeAtualiza, InstalacaoPedidaDuranteATrocaEhRecusada) {
  fs::path marca = casa.caminho() / "iniciou";
  // The build answers its version slowly: the swap is under way for a few seconds.
  std::string programa = programaQueMarca(marca, "2.0");
  // The line goes in right after the script's first line, which has to stay first to name the
  // interpreter. Only the version question sleeps, so the real start is not delayed.
  programa.insert(programa.find('\n') + 1, "[ \"$1\" = --versao ] && /bin/sleep 4\n");
  publicar(programa);
  Rodando rodando(executavel, casa.caminho(), portal.endereco());
  auto pedido = rodando.post("/api/atualizar-se");
  ASSERT_TRUE(pedido);
  std::string id = nlohmann::json::parse(pedido->body)["id"];
  // The second line is the one that announces the swap. With only the first, the job could still
  // be downloading.
  ASSERT_TRUE(esperarAte([&] { return rodando.linhas(id).size() >= 2; }, 30s)) << "the swap began";

  auto instalar = rodando.post("/api/instalar", R"({"IP":"127.0.0.176","Tipo":"lg","Senha":"ABCDEF","Apps":["tv"]})");
  ASSERT_TRUE(instalar);
  ASSERT_EQ(instalar->status, 200) << instalar->body;
  auto recusada = rodando.acompanhar(nlohmann::json::parse(instalar->body)["id"]);
  EXPECT_EQ(recusada, nlohmann::json::parse(R"({"linhas":["Não deu: o instalador está se atualizando: espere um pouco"],
    "fim":true,"ok":false})"));
  // The refused install did not even fetch the app's package.
  EXPECT_EQ(portal.pedidos("/uploads/quorvanos-na-tv-lg.ipk"), 0);

  // The refused install must not disturb the update, which still runs to its end.
  auto atualizacao = rodando.acompanhar(id);
  EXPECT_EQ(atualizacao["ok"], true) << atualizacao.dump();
  EXPECT_EQ(rodando.processo().esperarFim(20s), 0);
  EXPECT_EQ(ler(marca), "2.0 começou\n");
}

TEST_F(ProgramaSeAtualiza, NadaSeApagaAntesDeOQueEntrouEstarNoDisco) {
  fs::path marca = casa.caminho() / "iniciou";
  publicar(programaQueMarca(marca, "2.0"));
  fs::path registro = casa.caminho() / "strace.log";
  // With -f the log covers threads and child processes too, and -y prints the path behind each
  // descriptor, without which an fsync could not be matched to its file. The log goes to a file of
  // its own, so the start line can still be read from the output.
  Rodando programa({"/usr/bin/strace", "-f", "-y", "-o", registro.string(), "-e",
                    "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,rmdir", executavel.string()},
                   casa.caminho(), portal.endereco());
  auto fim = programa.tarefa("/api/atualizar-se");
  ASSERT_EQ(fim["ok"], true) << fim.dump();
  // The log is read only after the process has ended, when it is complete.
  ASSERT_EQ(programa.processo().esperarFim(30s), 0);

  std::vector<std::string> linhas;
  std::istringstream texto(ler(registro));
  for (std::string l; std::getline(texto, l);) linhas.push_back(l);
  // Gives the index of the first match from desde on, or linhas.size() when there is none. A
  // missing fsync therefore comes out later than anything else and fails the EXPECT_LT checks.
  auto primeira = [&](auto&& condicao, size_t desde = 0) {
    for (size_t i = desde; i < linhas.size(); ++i) {
      if (condicao(linhas[i])) return i;
    }
    return linhas.size();
  };
  const std::string opt = (casa.caminho() / "opt").string();
  const std::string lado = opt + "/quorvanos-tv.novo";
  size_t troca = primeira([&](const std::string& l) { return l.find("renameat2(") != std::string::npos && l.find("RENAME_EXCHANGE") != std::string::npos; });
  ASSERT_LT(troca, linhas.size()) << "no exchange in:\n" << ler(registro);
  // The angle brackets make the match exact, so a flush of a file does not count for the folder
  // that holds it. The path is captured by value because the argument may be a temporary that is
  // gone when the condition runs.
  auto fsyncDe = [&](const std::string& caminho) {
    return [caminho](const std::string& l) { return l.find("fsync(") != std::string::npos && l.find("<" + caminho + ">") != std::string::npos; };
  };
  // Folders are listed beside the files because a file's own fsync does not guarantee that its
  // name in the folder is on disk. The empty entry stands for the .novo folder itself.
  for (const char* novo : {"/quorvanos-tv/bin/quorvanos-tv", "/quorvanos-tv/versao.txt", "/quorvanos-tv/quorvanos-tv.instalacao",
                           "/quorvanos-tv/bin", "/quorvanos-tv", ""}) {
    EXPECT_LT(primeira(fsyncDe(lado + novo)), troca) << novo << " reaches the disk before the exchange";
  }
  // The search starts at the exchange, so only a removal that follows it is taken.
  size_t apagaVelho = primeira([](const std::string& l) {
    return (l.find("unlink") != std::string::npos || l.find("rmdir") != std::string::npos) &&
           l.find("quorvanos-tv.velho") != std::string::npos;
  }, troca);
  ASSERT_LT(apagaVelho, linhas.size()) << "the old unit is deleted";
  // Without this flush a power cut could keep the deletion but lose the exchange, leaving no
  // complete unit under the installed name.
  EXPECT_LT(primeira(fsyncDe(opt), troca), apagaVelho) << "the folder holding the unit is flushed after the exchange and before the old unit goes";
}

TEST_F(ProgramaSeAtualiza, PastaQueEstaContaNaoPodeMudarRecusaAntesDeBaixar) {
  // Read-only for everyone, root included: the stand-in for /Applications on a standard account.
  const std::string opt = (casa.caminho() / "opt").string();
  publicar(programaQueMarca(casa.caminho() / "iniciou", "2.0"));
  // The private mount namespace keeps the read-only mount from touching the rest of the system.
  // The folder is first bound onto itself because the read-only flag is set on a mount, and it has
  // to be one. The exec replaces the shell, so the process being followed is the program itself.
  Rodando programa({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "/usr/bin/mount --bind '" + opt + "' '" + opt + "' && /usr/bin/mount -o remount,ro,bind '" + opt +
                        "' && exec '" + executavel.string() + "'"},
                   casa.caminho(), portal.endereco());
  auto fim = programa.tarefa("/api/atualizar-se");
  // The message names the folder that holds the unit, not the unit, as the swap has to rename
  // entries there.
  EXPECT_EQ(fim["linhas"], nlohmann::json::parse(R"(["Não deu: esta conta não pode trocar o instalador na pasta )" + opt +
                                                 R"(; instale o Quorvanos na TV numa pasta sua (como ~/.local/opt, com \"cmake --install\") e abra de lá para ele se atualizar sozinho"])"));
  // The folder is tested before the download, so the refusal costs the user no wait.
  EXPECT_EQ(portal.pedidos(kBaixar), 0);
  EXPECT_TRUE(ler(executavel) == binario);
}

}  // namespace
