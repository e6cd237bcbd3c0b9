/*
 * Runs small jobs through the task registry and checks what a page polling it would read: the
 * reported lines, the end and success flags, the current step's progress, and when ended tasks are
 * dropped. nova starts a job and answers its id, which andamentoEmJSON turns into JSON. Jobs run
 * beside the test, so tests poll for a state or hold the job on a condition variable. A test whose
 * job captures locals by reference waits for its end before those locals go away.
 */
#include "shell/tarefas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>

#include "apoio.h"
#include "base/progresso.h"

using namespace std::chrono_literals;
using qrv::shell::Relatar;
using qrv::shell::Tarefas;

namespace {

// An unknown id gives JSON null. Indexing that null by key gives null again, so a condition such
// as ["fim"] == true stays false and the poll goes on until its time runs out.
nlohmann::json andamento(const Tarefas& tarefas, const std::string& id) {
  auto texto = tarefas.andamentoEmJSON(id);
  if (!texto) return nullptr;
  return nlohmann::json::parse(*texto);
}

// Reads the task at least twice once it has ended, and those reads count as the page having seen
// the end. A test that needs an unread task waits on abertas() instead.
nlohmann::json esperarFim(const Tarefas& tarefas, const std::string& id) {
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return andamento(tarefas, id)["fim"] == true; }));
  return andamento(tarefas, id);
}

// A job that waits until the test lets it go.
struct Trava {
  std::mutex mu;
  std::condition_variable cv;
  bool solta = false;
  void soltar() {
    std::lock_guard l(mu);
    solta = true;
    cv.notify_all();
  }
  void esperar() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return solta; });
  }
};

TEST(Tarefas, FinsDeUmaTarefa) {
  struct Caso {
    const char* nome;
    std::vector<std::string> relatos;
    std::optional<std::string> erro;
    std::string textoFinal;
    // The reports, then textoFinal on success or "Não deu: " and the error on failure. So {"um"}
    // failing with "dois" gives "um", "Não deu: dois" and no "Pronto!". An empty report stays as a
    // line, while an empty textoFinal adds none.
    std::vector<std::string> linhas;
    bool ok;
  } casos[] = {
      {"instalação que deu certo", {"TV: conectada", ""}, std::nullopt, "Pronto!", {"TV: conectada", "", "Pronto!"}, true},
      {"falha sem relato", {}, "a TV não respondeu", "Pronto!", {"Não deu: a TV não respondeu"}, false},
      {"falha depois de relatos", {"um"}, "dois", "Pronto!", {"um", "Não deu: dois"}, false},
      {"atualização sem texto final", {"Baixando"}, std::nullopt, "", {"Baixando"}, true},
  };
  for (const auto& caso : casos) {
    Tarefas tarefas;
    auto id = tarefas.nova(
        [&](const Relatar& relatar) -> qrv::Resultado<> {
          for (const auto& l : caso.relatos) relatar(l);
          if (caso.erro) return qrv::falha(*caso.erro);
          return {};
        },
        caso.textoFinal);
    auto fim = esperarFim(tarefas, id);
    EXPECT_EQ(fim["linhas"], caso.linhas) << caso.nome;
    EXPECT_EQ(fim["ok"], caso.ok) << caso.nome;
  }
}

TEST(Tarefas, AntesDeRelatarMostraListaVaziaEFlagsFalsas) {
  Tarefas tarefas;
  Trava trava;
  auto id = tarefas.nova([&](const Relatar&) -> qrv::Resultado<> {
    trava.esperar();
    return {};
  }, "Pronto!");
  auto inicio = andamento(tarefas, id);
  EXPECT_EQ(inicio["linhas"], nlohmann::json::array());
  EXPECT_EQ(inicio["fim"], false);
  EXPECT_EQ(inicio["ok"], false);
  EXPECT_TRUE(inicio["progresso"].contains("segundos")) << inicio;
  trava.soltar();
  esperarFim(tarefas, id);
}

// A job that takes its steps one at a time, each when the test lets it.
struct Passos {
  std::mutex mu;
  std::condition_variable cv;
  // Permits given and permits used. Counting them keeps a permit that comes early: two calls of
  // liberar before the first passo let two steps through.
  int liberados = 0, feitos = 0;
  void liberar() {
    std::lock_guard l(mu);
    ++liberados;
    cv.notify_all();
  }
  void passo() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return liberados > feitos; });
    ++feitos;
  }
};

TEST(Tarefas, ProgressoDoPassoAtualSemMudarAsLinhas) {
  Tarefas tarefas;
  Passos passos;
  // Each step reports, then waits; the poll between two steps sees what the last one left.
  auto id = tarefas.nova([&](const Relatar& relatar) -> qrv::Resultado<> {
    relatar("Baixando o app para Roku...");
    // Comes after relatar because a new report clears the transfer numbers of the step before, as
    // the second case expects.
    qrv::progresso::transferido(12 << 20, 30 << 20);
    passos.passo();
    relatar("Mandando para a TV...");
    passos.passo();
    relatar("Esperando a TV...");
    qrv::progresso::esperando(120s);
    passos.passo();
    return {};
  }, "Pronto!");
  struct Caso {
    const char* nome;
    nlohmann::json linhas;
    nlohmann::json progressoSemSegundos;
  } casos[] = {
      {"transferência", {"Baixando o app para Roku..."}, {{"feito", 12 << 20}, {"total", 30 << 20}}},
      {"passo novo esquece a transferência", {"Baixando o app para Roku...", "Mandando para a TV..."}, nlohmann::json::object()},
      {"espera com limite", {"Baixando o app para Roku...", "Mandando para a TV...", "Esperando a TV..."}, {{"limite", 120}}},
  };
  for (const auto& caso : casos) {
    nlohmann::json visto;
    // Polled because a read may fall between a step's relatar and its progress call, when the line
    // is there but the numbers are not yet.
    EXPECT_TRUE(qrv::teste::esperarAte([&] {
      visto = andamento(tarefas, id);
      if (visto["linhas"] != caso.linhas || !visto["progresso"]["segundos"].is_number_unsigned()) return false;
      auto progresso = visto["progresso"];
      // The seconds depend on timing, so they are checked for their type and left out of the
      // comparison; visto keeps them for the failure message.
      progresso.erase("segundos");
      return progresso == caso.progressoSemSegundos;
    })) << caso.nome << ": " << visto;
    // Given even when the check above failed, since the job would otherwise wait for ever. The
    // three cases match the three calls of passo.
    passos.liberar();
  }
  auto fim = esperarFim(tarefas, id);
  EXPECT_FALSE(fim.contains("progresso")) << "a finished task has no current step: " << fim;
  EXPECT_EQ(fim["linhas"].back(), "Pronto!");
}

TEST(Tarefas, InstalandoEnquantoQualquerUmaNaoTerminou) {
  Tarefas tarefas;
  EXPECT_FALSE(tarefas.trabalhando()) << "no tasks at all";
  auto rapida = tarefas.nova([](const Relatar&) -> qrv::Resultado<> { return {}; }, "");
  esperarFim(tarefas, rapida);
  EXPECT_FALSE(tarefas.trabalhando()) << "only finished tasks";
  Trava trava;
  auto lenta = tarefas.nova([&](const Relatar&) -> qrv::Resultado<> {
    trava.esperar();
    return qrv::falha("x");
  }, "");
  // Asked right after nova, with no wait: a task counts as working once nova returns, whether or
  // not its thread has run yet.
  EXPECT_TRUE(tarefas.trabalhando());
  trava.soltar();
  esperarFim(tarefas, lenta);
  EXPECT_FALSE(tarefas.trabalhando());
}

TEST(Tarefas, IdsSaoAleatorios) {
  Tarefas tarefas;
  auto nada = [](const Relatar&) -> qrv::Resultado<> { return {}; };
  std::set<std::string> ids, inicios;
  for (int i = 0; i < 200; ++i) {
    std::string id = tarefas.nova(nada, "");
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
    // Eight hex digits are 32 bits, so even one repeat among 200 random starts is very unlikely
    // and the bound of 190 leaves ample room; a fixed prefix would leave a single entry.
    inicios.insert(id.substr(0, 8));
  }
  EXPECT_EQ(ids.size(), 200u);
  // Nothing fixed in front (a secret's bytes, a clock's leading digits) that another id would tell.
  EXPECT_GT(inicios.size(), 190u);
  EXPECT_FALSE(tarefas.andamentoEmJSON(ids.begin()->substr(0, 8)).has_value());
  EXPECT_FALSE(tarefas.andamentoEmJSON("").has_value());
}

// A progress answer counts as the page's reading, so a task that is not to be read is looked for
// by the registry's size.
TEST(Tarefas, TerminadasSaoLargadasUmTempoDepoisDoFim) {
  std::atomic<long long> minutos = 0;
  Tarefas tarefas({}, [&] { return std::chrono::steady_clock::time_point{} + std::chrono::minutes(minutos.load()); });
  auto nada = [](const Relatar&) -> qrv::Resultado<> { return {}; };
  // Old tasks go when a new one comes; the new one is left to end.
  auto passarPara = [&](long long minuto) {
    minutos = minuto;
    tarefas.nova(nada, "");
    EXPECT_TRUE(qrv::teste::esperarAte([&] { return tarefas.abertas() == 0; }));
  };

  std::string lida = tarefas.nova(nada, "");
  esperarFim(tarefas, lida);
  passarPara(4);
  EXPECT_TRUE(tarefas.andamentoEmJSON(lida).has_value()) << "read at its end, kept five minutes";
  // Ended and read at minute 0, the task is still there at 4 and gone at exactly 5. The read at
  // minute 4 does not extend its stay.
  passarPara(5);
  EXPECT_FALSE(tarefas.andamentoEmJSON(lida).has_value());

  // Never read: kept an hour. At minute 5 the registry holds it and minute 5's filler.
  minutos = 0;
  Tarefas outras({}, [&] { return std::chrono::steady_clock::time_point{} + std::chrono::minutes(minutos.load()); });
  std::string esquecida = outras.nova(nada, "");
  // The task must end at minute 0, before the clock moves, and without a read that would shorten
  // its hour to five minutes.
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return outras.abertas() == 0; }));
  for (long long minuto : {5, 59}) {
    minutos = minuto;
    outras.nova(nada, "");
    EXPECT_EQ(outras.guardadas(), minuto == 5 ? 2u : 3u) << minuto;
  }
  // The first task's hour is exactly up, while the fillers are at most 55 minutes and 1 minute
  // past their ends.
  minutos = 60;
  outras.nova(nada, "");
  EXPECT_FALSE(outras.andamentoEmJSON(esquecida).has_value());
  EXPECT_EQ(outras.guardadas(), 3u) << "the fillers of minutes 5 and 59 and the newest";

  // Running: kept however long it runs, and from its end on like any other.
  Trava trava;
  // Starts at minute 60, where the clock was left, and ends at 600. The five minutes count from
  // that end, so it goes at 605.
  std::string longa = tarefas.nova([&](const Relatar&) -> qrv::Resultado<> {
    trava.esperar();
    return {};
  }, "");
  minutos = 600;
  tarefas.nova(nada, "");
  EXPECT_TRUE(tarefas.andamentoEmJSON(longa).has_value());
  trava.soltar();
  esperarFim(tarefas, longa);
  passarPara(605);
  EXPECT_FALSE(tarefas.andamentoEmJSON(longa).has_value());
}

TEST(Tarefas, RelatosDeVariasThreadsNaoSePerdem) {
  Tarefas tarefas;
  auto id = tarefas.nova([](const Relatar& relatar) -> qrv::Resultado<> {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&relatar, t] {
        for (int i = 0; i < 200; ++i) relatar(std::to_string(t));
      });
    }
    // The threads borrow relatar, so they must end before the job returns; that also puts
    // "Pronto!" after their 8 * 200 = 1600 lines.
    for (auto& t : threads) t.join();
    return {};
  }, "Pronto!");
  auto fim = esperarFim(tarefas, id);
  EXPECT_EQ(fim["linhas"].size(), 8u * 200u + 1u);
  EXPECT_EQ(fim["linhas"].back(), "Pronto!");
}

TEST(Tarefas, LinhaQueNaoEUtf8NaoQuebraOAndamento) {
  Tarefas tarefas;
  auto id = tarefas.nova([](const Relatar& relatar) -> qrv::Resultado<> {
    // Neither byte can occur in UTF-8, and each comes back as one U+FFFD (EF BF BD). The space
    // after \xfe also ends the escape, which would otherwise take in the f.
    relatar("adb: \xff\xfe fim");
    return {};
  }, "");
  auto fim = esperarFim(tarefas, id);
  EXPECT_EQ(fim["linhas"][0], "adb: \xEF\xBF\xBD\xEF\xBF\xBD fim");
}

}  // namespace

namespace {

// A process at its thread limit: std::thread's constructor throws.
std::thread semThreads(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(Tarefas, SemThreadATarefaTerminaComErroEMesmoAssimResponde) {
  Tarefas tarefas(semThreads);
  bool rodou = false;
  std::string id = tarefas.nova([&](const Relatar&) -> qrv::Resultado<> { rodou = true; return {}; }, "Pronto!");
  // No polling here: the failed start is recorded before nova returns, so the end can be read at
  // once.
  auto fim = andamento(tarefas, id);
  EXPECT_EQ(fim["fim"], true);
  EXPECT_EQ(fim["ok"], false);
  EXPECT_EQ(fim["linhas"].size(), 1u);
  EXPECT_TRUE(fim["linhas"][0].get<std::string>().starts_with("Não deu: ")) << fim;
  EXPECT_FALSE(rodou);
  EXPECT_FALSE(tarefas.trabalhando()) << "an unstarted task would hold the idle exit off for ever";
}

TEST(Tarefas, ThreadsTerminadasSaoRecolhidas) {
  // Each finished task's thread is joined when the next starts: count the threads alive.
  std::atomic<int> vivas = 0;
  Tarefas tarefas([&](std::function<void()> f) {
    ++vivas;
    // A thread leaves the count after f returns, so a task can read as ended a moment before the
    // decrement; hence the final check polls.
    return std::thread([f = std::move(f), &vivas] {
      f();
      --vivas;
    });
  });
  for (int i = 0; i < 50; ++i) {
    std::string id = tarefas.nova([](const Relatar&) -> qrv::Resultado<> { return {}; }, "");
    esperarFim(tarefas, id);
  }
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return vivas.load() == 0; }));
}

}  // namespace
