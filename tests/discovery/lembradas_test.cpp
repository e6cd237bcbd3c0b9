// The remembered televisions' file: what each kind of file on disk gives, how sets are matched,
// and two programs writing at once.
#include "discovery/lembradas.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "tests/apoio/apoio.h"

namespace qrv::discovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void gravar(const fs::path& caminho, const std::string& texto) {
  std::ofstream saida(caminho, std::ios::binary);
  saida << texto;
}

// The files set aside beside the store's.
std::vector<fs::path> postosDeLado(const fs::path& pasta) {
  std::vector<fs::path> saida;
  for (const auto& e : fs::directory_iterator(pasta)) {
    if (e.path().filename().string().starts_with("tvs-posto-de-lado-")) saida.push_back(e.path());
  }
  return saida;
}

tvVista vista(std::string ip, std::string tipo, std::string nome = {}, std::string identidade = {}) {
  TV tv{.IP = ip, .Nome = nome.empty() ? "TV em " + ip : nome, .Tipo = std::move(tipo)};
  return {.tv = std::move(tv), .Identidade = std::move(identidade)};
}

const std::string kUmaTV =
    R"({"versao":1,"tvs":[{"id":"a1","tipo":"lg","nome":"Sala","marca":"LG","modelo":"","ip":"192.168.0.5",)"
    R"("identidade":"uuid:1","visto":1700000000,"apps":[{"chave":"tv","versao":"2.1"}]}]})";

TEST(Lembradas, CadaArquivoNoDisco) {
  struct Caso {
    const char* nome;
    std::optional<std::string> conteudo;  // none: no file
    size_t tvs;
    std::string aviso;  // a piece of the warning; empty: none
    bool postoDeLado;
  };
  const Caso casos[] = {
      {"absent", std::nullopt, 0, "", false},
      {"empty", "", 0, "", false},
      {"one set", kUmaTV, 1, "", false},
      {"an entry without id among good ones",
       R"({"versao":1,"tvs":[{"tipo":"lg"},7,{"id":"b","tipo":"roku","ip":"10.0.0.9"}]})", 1, "", false},
      {"cut off while written by something else", kUmaTV.substr(0, 60), 0, "danificado", true},
      {"not JSON", "TVs: sala, quarto\n", 0, "danificado", true},
      {"JSON of another shape", R"([{"id":"a1"}])", 0, "danificado", true},
      {"nested beyond reason", std::string(5000, '[') + std::string(5000, ']'), 0, "danificado", true},
      {"another version", R"({"versao":2,"tvs":[],"novidade":true})", 0, "de outra versão", true},
      {"too large", R"({"versao":1,"tvs":[]})" + std::string(kTetoDoArquivoDasLembradas, ' '), 0, "grande demais", true},
  };
  for (const auto& caso : casos) {
    teste::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / kArquivoDasLembradas;
    if (caso.conteudo) gravar(arquivo, *caso.conteudo);
    Lembradas lembradas(arquivo);

    EXPECT_EQ(lembradas.todas().size(), caso.tvs) << caso.nome;
    std::string aviso = lembradas.aviso();
    if (caso.aviso.empty()) {
      EXPECT_EQ(aviso, "") << caso.nome;
    } else {
      EXPECT_NE(aviso.find(caso.aviso), std::string::npos) << caso.nome << ": " << aviso;
      EXPECT_EQ(lembradas.aviso(), "") << caso.nome << ": said once";
    }
    auto deLado = postosDeLado(pasta.caminho());
    ASSERT_EQ(deLado.size(), caso.postoDeLado ? 1u : 0u) << caso.nome;
    if (caso.postoDeLado) {
      EXPECT_EQ(teste::lerArquivo(deLado[0]), *caso.conteudo) << caso.nome << ": the user's file is kept whole";
      EXPECT_NE(aviso.find(deLado[0].filename().string()), std::string::npos) << caso.nome << ": " << aviso;
    }

    // Whatever was there, the store goes on: a new set is written and read back.
    ASSERT_TRUE(lembradas.lembrar(vista("192.168.0.77", "roku"), 1800000000)) << caso.nome;
    EXPECT_EQ(Lembradas(arquivo).todas().size(), caso.tvs + 1) << caso.nome;
    EXPECT_EQ(postosDeLado(pasta.caminho()).size(), caso.postoDeLado ? 1u : 0u) << caso.nome << ": set aside once";
  }
}

TEST(Lembradas, MesmaTVPelaIdentidadeDepoisPeloEndereco) {
  teste::PastaTemporaria pasta;
  Lembradas lembradas(pasta.caminho() / kArquivoDasLembradas);
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.5", "lg", "Sala", "uuid:sala"),
                                      vista("192.168.0.6", "android"), vista("192.168.0.7", "roku", "Quarto", "R1")},
                                     1000));
  struct Caso {
    const char* nome;
    tvVista vista;
    std::string mesmaQue;  // the IP the set had before; empty: a new set
    std::string nomeDepois;
  };
  const Caso casos[] = {
      {"identity at a new address (DHCP)", vista("192.168.0.50", "lg", "Sala", "uuid:sala"), "192.168.0.5", "Sala"},
      {"address without identity, then SSDP names it", vista("192.168.0.6", "android", "Sony", "uuid:sony"),
       "192.168.0.6", "Sony"},
      {"same address, no identity this time: the stand-in name does not replace the real one",
       vista("192.168.0.7", "roku"), "192.168.0.7", "Quarto"},
      {"another set took the address", vista("192.168.0.7", "roku", "Cozinha", "R2"), "", "Cozinha"},
  };
  for (const auto& caso : casos) {
    auto antes = lembradas.todas();
    std::string idAntes;
    for (const auto& tv : antes) {
      if (tv.IP == caso.mesmaQue) idAntes = tv.Id;
    }
    auto id = lembradas.lembrar(caso.vista, 2000);
    ASSERT_TRUE(id) << caso.nome;
    auto depois = lembradas.todas();
    if (caso.mesmaQue.empty()) {
      EXPECT_EQ(depois.size(), antes.size() + 1) << caso.nome;
    } else {
      EXPECT_EQ(depois.size(), antes.size()) << caso.nome;
      EXPECT_EQ(*id, idAntes) << caso.nome;
    }
    auto achada = std::ranges::find(depois, *id, &tvLembrada::Id);
    ASSERT_NE(achada, depois.end()) << caso.nome;
    EXPECT_EQ(achada->IP, caso.vista.tv.IP) << caso.nome;
    EXPECT_EQ(achada->Nome, caso.nomeDepois) << caso.nome;
    EXPECT_EQ(achada->Visto, 2000) << caso.nome;
  }
}

TEST(Lembradas, BuscaMarcaAsQueNaoAchouEInstalacaoFicaGuardada) {
  teste::PastaTemporaria pasta;
  Lembradas lembradas(pasta.caminho() / kArquivoDasLembradas);
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.5", "lg", "Sala", "uuid:sala"), vista("192.168.0.7", "roku")},
                                     1000));
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.7", "roku")}, 1100));
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.7", "roku", true, "Pronto!", {{"tv", "3.0"}}, 1200));
  ASSERT_TRUE(lembradas.registrarModoDev("192.168.0.5", 3 * 86400, 1200));
  // Another program reads the same file: what is on disk, and "not found now" is this run's only.
  auto json = nlohmann::json::parse(lembradasEmJSON(lembradas, 1300));
  ASSERT_EQ(json["tvs"].size(), 2u) << json.dump();
  const auto& roku = json["tvs"][0];
  EXPECT_EQ(roku["ip"], "192.168.0.7");
  EXPECT_EQ(roku["nao_encontrada"], false);
  EXPECT_EQ(roku["visto"], "1970-01-01T00:20:00Z");
  EXPECT_EQ(roku["apps"], nlohmann::json::parse(R"([{"chave":"tv","versao":"3.0"}])"));
  EXPECT_EQ(roku["instalacao"], nlohmann::json::parse(R"({"quando":"1970-01-01T00:20:00Z","pronto":true,"resultado":"Pronto!"})"));
  const auto& lg = json["tvs"][1];
  EXPECT_EQ(lg["nome"], "Sala");
  EXPECT_EQ(lg["nao_encontrada"], true) << "the second search did not find it";
  EXPECT_EQ(lg["modo_desenvolvedor"]["resta"], 3 * 86400 - 100);
  EXPECT_TRUE(lg["instalacao"].is_null());

  auto outro = nlohmann::json::parse(lembradasEmJSON(*std::make_unique<Lembradas>(lembradas.arquivo()), 1300));
  EXPECT_EQ(outro["tvs"][1]["nao_encontrada"], false) << "a new run has searched nothing yet";

  // A failed install keeps the apps seen before and says how it ended.
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.7", "roku", false, "Não deu: a TV não respondeu", {}, 1400));
  auto roku2 = nlohmann::json::parse(lembradasEmJSON(lembradas, 1400))["tvs"][0];
  EXPECT_EQ(roku2["instalacao"]["pronto"], false);
  EXPECT_EQ(roku2["apps"][0]["versao"], "3.0");

  auto esquecida = lembradas.esquecer(roku2["id"]);
  ASSERT_TRUE(esquecida);
  EXPECT_TRUE(*esquecida);
  EXPECT_EQ(lembradas.todas().size(), 1u);
  auto deNovo = lembradas.esquecer("nenhuma");
  ASSERT_TRUE(deNovo);
  EXPECT_FALSE(*deNovo);
}

// A look at the set that misses remembered apps marks them gone, in the file too; an install of
// one takes it off that list, and a later look that finds it again does as well.
TEST(Lembradas, AppsQueSumiramDaTV) {
  teste::PastaTemporaria pasta;
  Lembradas lembradas(pasta.caminho() / kArquivoDasLembradas);
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.5", "lg", "Sala", "uuid:sala")}, 1000));
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.5", "lg", true, "Pronto!", {{"tv", "3.2"}, {"fila", "2.0"}}, 1100));
  auto chaves = [](const nlohmann::json& apps) {
    std::vector<std::string> saida;
    for (const auto& a : apps) saida.push_back(a["chave"]);
    return saida;
  };
  struct Passo {
    const char* oQue;
    std::vector<std::string> presentes;         // a look at the set
    std::vector<appNaTV> instaladas;            // then an install that left these (none when empty)
    std::vector<std::string> apps, sumidos;     // what the file says afterwards
  };
  const std::vector<Passo> passos = {
      {"both still there", {"tv", "fila"}, {}, {"tv", "fila"}, {}},
      {"the set was reset", {}, {}, {}, {"tv", "fila"}},
      {"another look changes nothing", {}, {}, {}, {"tv", "fila"}},
      {"one installed again", {}, {{"tv", "3.2"}}, {"tv"}, {"fila"}},
      {"the other found again", {"tv", "fila"}, {}, {"tv"}, {}},
  };
  for (const auto& passo : passos) {
    SCOPED_TRACE(passo.oQue);
    ASSERT_TRUE(lembradas.registrarPresentes("192.168.0.5", "lg", passo.presentes));
    if (!passo.instaladas.empty()) {
      ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.5", "lg", true, "Pronto!", passo.instaladas, 1200));
    }
    // A new reader of the same file: the list is on disk.
    auto tv = nlohmann::json::parse(lembradasEmJSON(*std::make_unique<Lembradas>(lembradas.arquivo()), 1300))["tvs"][0];
    EXPECT_EQ(chaves(tv["apps"]), passo.apps) << tv.dump();
    EXPECT_EQ(chaves(tv["sumidos"]), passo.sumidos) << tv.dump();
  }
  // The gone app keeps the version it had, for the card.
  ASSERT_TRUE(lembradas.registrarPresentes("192.168.0.5", "lg", {}));
  auto tv = nlohmann::json::parse(lembradasEmJSON(lembradas, 1300))["tvs"][0];
  EXPECT_EQ(tv["sumidos"], nlohmann::json::parse(R"([{"chave":"tv","versao":"3.2"}])"));
}

// An Android set's serial is learned once it is connected; the set found later at a new address
// (a second card from the search) is one card again when the serial shows it is the same set.
// Looks keep each app as the set has it, and only an authorised set is looked at.
TEST(Lembradas, AndroidPelaSerieEVersoesVistas) {
  teste::PastaTemporaria pasta;
  Lembradas lembradas(pasta.caminho() / kArquivoDasLembradas);
  auto ler = [&] { return Lembradas(lembradas.arquivo()).todas(); };
  auto versoes = [](const tvLembrada& tv) {
    std::string texto;
    for (const auto& a : tv.Apps) texto += (texto.empty() ? "" : " ") + a.Chave + "=" + a.Versao;
    return texto;
  };
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.6", "android", "Sony Bravia")}, 1000));
  EXPECT_FALSE(ler()[0].Autorizada) << "found, never installed on";
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.6", "android", true, "Pronto!",
                                            {{"tv", "3.2.0"}, {"pequenos", "1.4.0"}}, 1100));
  ASSERT_TRUE(lembradas.registrarVistaAndroid("192.168.0.6", "android:1A2B3C", {}, {}, 1100));
  const std::string id = ler()[0].Id;
  EXPECT_TRUE(ler()[0].Autorizada);
  EXPECT_EQ(ler()[0].Identidade, "android:1A2B3C");

  // A look with no one at the set: the main app updated, the kids' app removed by the owner.
  ASSERT_TRUE(lembradas.registrarVistaAndroid("192.168.0.6", "android:1A2B3C", {"tv", "pequenos", "fila"},
                                              {{"tv", "3.2.1"}}, 1200));
  ASSERT_EQ(ler().size(), 1u);
  EXPECT_EQ(versoes(ler()[0]), "tv=3.2.1");
  EXPECT_TRUE(ler()[0].Sumidos.empty()) << "an Android owner may remove an app: not said to be gone";

  // A new lease: the search finds a set at another address and makes it a card of its own...
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.60", "android")}, 1300));
  ASSERT_EQ(ler().size(), 2u);
  EXPECT_TRUE(lembradas.naoEncontrada(id));
  // ...until it is installed on there and its serial read: one card, the old one, at the new address.
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.60", "android", true, "Pronto!", {{"pequenos", "1.4.0"}}, 1400));
  ASSERT_TRUE(lembradas.registrarVistaAndroid("192.168.0.60", "android:1A2B3C", {}, {}, 1400));
  auto depois = ler();
  ASSERT_EQ(depois.size(), 1u);
  EXPECT_EQ(depois[0].Id, id);
  EXPECT_EQ(depois[0].IP, "192.168.0.60");
  EXPECT_EQ(depois[0].Nome, "Sony Bravia");
  EXPECT_EQ(depois[0].InstaladaEm, 1400);
  EXPECT_EQ(versoes(depois[0]), "tv=3.2.1 pequenos=1.4.0");
  EXPECT_FALSE(lembradas.naoEncontrada(id));

  // A set that asked at a look is not looked at again until an install succeeds on it.
  ASSERT_TRUE(lembradas.desautorizar("192.168.0.60"));
  EXPECT_FALSE(ler()[0].Autorizada);
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.60", "android", false, "Não deu: a TV não deixou", {}, 1500));
  EXPECT_FALSE(ler()[0].Autorizada);
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.60", "android", true, "Pronto!", {}, 1600));
  EXPECT_TRUE(ler()[0].Autorizada);

  // A set that announces its own identity (a UPnP UDN) keeps it: that one already follows it.
  ASSERT_TRUE(lembradas.lembrarBusca({vista("192.168.0.70", "android", "Philips", "uuid:philips")}, 1650));
  ASSERT_TRUE(lembradas.registrarInstalacao("192.168.0.70", "android", true, "Pronto!", {}, 1650));
  ASSERT_TRUE(lembradas.registrarVistaAndroid("192.168.0.70", "android:P1", {"tv"}, {{"tv", "3.2.1"}}, 1660));
  auto philips = ler();
  auto comUDN = std::ranges::find(philips, std::string("uuid:philips"), &tvLembrada::Identidade);
  ASSERT_NE(comUDN, philips.end());
  EXPECT_EQ(versoes(*comUDN), "tv=3.2.1");
  EXPECT_EQ(philips.size(), 2u);

  // A look at a set the store does not know writes nothing.
  const std::string arquivo = teste::lerArquivo(lembradas.arquivo());
  ASSERT_TRUE(lembradas.registrarVistaAndroid("192.168.0.99", "android:ZZZ", {"tv"}, {{"tv", "1.0"}}, 1700));
  EXPECT_EQ(teste::lerArquivo(lembradas.arquivo()), arquivo);
}

// Files written before the field existed: an Android set whose last install ended "Pronto!" is
// taken as authorised.
TEST(Lembradas, AutorizadaNosArquivosAntigos) {
  struct Caso {
    const char* entrada;
    bool autorizada;
  } casos[] = {
      {R"({"id":"a","tipo":"android","ip":"10.0.0.1","instalou":true})", true},
      {R"({"id":"a","tipo":"android","ip":"10.0.0.1","instalou":false})", false},
      {R"({"id":"a","tipo":"roku","ip":"10.0.0.1","instalou":true})", false},
      {R"({"id":"a","tipo":"android","ip":"10.0.0.1","instalou":true,"autorizada":false})", false},
  };
  for (const auto& caso : casos) {
    teste::PastaTemporaria pasta;
    gravar(pasta.caminho() / kArquivoDasLembradas, std::string(R"({"versao":1,"tvs":[)") + caso.entrada + "]}");
    auto tvs = Lembradas(pasta.caminho() / kArquivoDasLembradas).todas();
    ASSERT_EQ(tvs.size(), 1u) << caso.entrada;
    EXPECT_EQ(tvs[0].Autorizada, caso.autorizada) << caso.entrada;
  }
}

TEST(Lembradas, TetoDeTVsEDeTextos) {
  teste::PastaTemporaria pasta;
  Lembradas lembradas(pasta.caminho() / kArquivoDasLembradas);
  std::vector<tvVista> muitas;
  for (size_t i = 0; i < kLembradasNoMaximo + 10; ++i) {
    muitas.push_back(vista("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "android"));
  }
  ASSERT_TRUE(lembradas.lembrarBusca(muitas, 1000));
  ASSERT_TRUE(lembradas.lembrar(vista("10.9.9.9", "lg", std::string(5000, 'x')), 2000));
  auto tvs = lembradas.todas();
  ASSERT_EQ(tvs.size(), kLembradasNoMaximo);
  EXPECT_EQ(tvs.front().IP, "10.9.9.9") << "the newest stays, the oldest go";
  EXPECT_EQ(tvs.front().Nome.size(), kTetoDeCadaTexto);
  EXPECT_LT(fs::file_size(lembradas.arquivo()), kTetoDoArquivoDasLembradas);
}

// Two programs writing at the same moment (a second window, or the renewal mode keeping an LG's
// time left while the installer remembers sets): each change reads, changes and writes under the
// lock, so none is lost.
TEST(Lembradas, DoisProcessosAoMesmoTempo) {
  constexpr int kPorProcesso = 25;
  constexpr int64_t kFimDoModoDev = 5000 + 86400 + kPorProcesso - 1;  // the renewal's last time left
  struct Caso {
    const char* nome;
    bool renovacao;  // the second process is the renewal mode, not another installer
    size_t tvs;
  } casos[] = {
      {"two installers", false, 2u * kPorProcesso + 1},
      {"an installer and the renewal mode", true, kPorProcesso + 1},
  };
  for (const auto& caso : casos) {
    teste::PastaTemporaria pasta;
    const fs::path arquivo = pasta.caminho() / kArquivoDasLembradas;
    ASSERT_TRUE(Lembradas(arquivo).lembrar(vista("10.9.0.1", "lg", "Caixa"), 900));
    std::vector<pid_t> filhos;
    for (int p = 0; p < 2; ++p) {
      pid_t filho = ::fork();
      ASSERT_GE(filho, 0);
      if (filho == 0) {
        bool tudo = true;
        if (p == 1 && caso.renovacao) {
          Lembradas minhas(arquivo, Lembradas::Inutilizavel::Deixar);
          for (int i = 0; i < kPorProcesso; ++i) tudo = minhas.registrarModoDev("10.9.0.1", 86400 + i, 5000).has_value() && tudo;
        } else {
          Lembradas minhas(arquivo);
          for (int i = 0; i < kPorProcesso; ++i) {
            tudo = minhas.lembrar(vista("10." + std::to_string(p) + ".0." + std::to_string(i + 1), "android"), 1000 + i)
                       .has_value() && tudo;
          }
        }
        ::_exit(tudo ? 0 : 1);
      }
      filhos.push_back(filho);
    }
    for (pid_t filho : filhos) {
      int status = 0;
      ASSERT_EQ(::waitpid(filho, &status, 0), filho) << caso.nome;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << caso.nome;
    }
    auto tvs = Lembradas(arquivo).todas();
    EXPECT_EQ(tvs.size(), caso.tvs) << caso.nome;
    if (caso.renovacao) {
      auto lg = std::ranges::find(tvs, std::string("10.9.0.1"), &tvLembrada::IP);
      ASSERT_NE(lg, tvs.end()) << caso.nome;
      EXPECT_EQ(lg->ModoDevAte, kFimDoModoDev) << caso.nome << ": the renewal's last write is kept";
    }
    EXPECT_TRUE(postosDeLado(pasta.caminho()).empty()) << caso.nome << ": no reader ever met half a file";
  }
}

// Sets that end together: the changes that wait while one is written go to the file in one write,
// and every one of them is kept.
TEST(Lembradas, MudancasQueEsperamVaoNumaSoGravacao) {
  constexpr int kMudancas = 12;
  teste::PastaTemporaria pasta;
  const fs::path arquivo = pasta.caminho() / kArquivoDasLembradas;
  Lembradas lembradas(arquivo);

  // Another process's turn on the file, held by the test.
  const std::string nomeDaTrava = arquivo.string() + ".trava";
  int outro = ::open(nomeDaTrava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(outro, 0);
  ASSERT_EQ(::flock(outro, LOCK_EX), 0);
  int gravacoes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(gravacoes, 0);
  // Both halves of each rename: inotify merges identical events in a row, which two renames onto
  // the file alone would be.
  ASSERT_GE(::inotify_add_watch(gravacoes, pasta.caminho().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);

  std::vector<std::thread> fios;
  // On a failed assertion too: the waiting writers are let go and joined.
  struct Soltar {
    int& trava;
    std::vector<std::thread>& fios;
    ~Soltar() {
      if (trava >= 0) ::close(trava);
      for (auto& fio : fios) fio.join();
    }
  } soltar{outro, fios};
  std::atomic<int> falhas{0};
  auto mudar = [&](int i) {
    fios.emplace_back([&, i] {
      if (!lembradas.lembrar(vista("10.7.0." + std::to_string(i + 1), "roku"), 1000 + i)) ++falhas;
    });
  };
  // The first writer waits for the other process with its own change alone; the rest come meanwhile.
  mudar(0);
  ASSERT_TRUE(teste::esperarAte([&] { return teste::esperandoATrava(outro) == 1; }, 60s));
  for (int i = 1; i < kMudancas; ++i) mudar(i);
  ASSERT_TRUE(teste::esperarAte([&] { return lembradas.mudancasEsperando() == kMudancas - 1; }, 60s));
  ::close(std::exchange(outro, -1));
  for (auto& fio : fios) fio.join();
  fios.clear();

  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(lembradas.todas().size(), static_cast<size_t>(kMudancas));
  int renomeados = 0;
  alignas(inotify_event) char eventos[4096];
  for (ssize_t n; (n = ::read(gravacoes, eventos, sizeof eventos)) > 0;) {
    for (char* e = eventos; e < eventos + n; e += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(e)->len) {
      const auto* evento = reinterpret_cast<inotify_event*>(e);
      renomeados += (evento->mask & IN_MOVED_TO) && std::string_view(evento->name) == kArquivoDasLembradas;
    }
  }
  ::close(gravacoes);
  EXPECT_EQ(renomeados, 2) << "the first change alone, then the eleven that waited together";
}

}  // namespace
}  // namespace qrv::discovery
