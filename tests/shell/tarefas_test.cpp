#include "shell/tarefas.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apoio.h"
#include "base/progresso.h"

using namespace std::chrono_literals;
using qrv::shell::Relatar;
using qrv::shell::Tarefas;

namespace {

const qrv::shell::Segredo kSegredo = {0xab, 0xcd, 0x01, 0x23, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

nlohmann::json andamento(const Tarefas& tarefas, const std::string& id) {
  auto texto = tarefas.andamentoEmJSON(id);
  if (!texto) return nullptr;
  return nlohmann::json::parse(*texto);
}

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
        kSegredo,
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
  auto id = tarefas.nova(kSegredo, [&](const Relatar&) -> qrv::Resultado<> {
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
  auto id = tarefas.nova(kSegredo, [&](const Relatar& relatar) -> qrv::Resultado<> {
    relatar("Baixando o app para Roku...");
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
    EXPECT_TRUE(qrv::teste::esperarAte([&] {
      visto = andamento(tarefas, id);
      if (visto["linhas"] != caso.linhas || !visto["progresso"]["segundos"].is_number_unsigned()) return false;
      auto progresso = visto["progresso"];
      progresso.erase("segundos");
      return progresso == caso.progressoSemSegundos;
    })) << caso.nome << ": " << visto;
    passos.liberar();
  }
  auto fim = esperarFim(tarefas, id);
  EXPECT_FALSE(fim.contains("progresso")) << "a finished task has no current step: " << fim;
  EXPECT_EQ(fim["linhas"].back(), "Pronto!");
}

TEST(Tarefas, InstalandoEnquantoQualquerUmaNaoTerminou) {
  Tarefas tarefas;
  EXPECT_FALSE(tarefas.instalando()) << "no tasks at all";
  auto rapida = tarefas.nova(kSegredo, [](const Relatar&) -> qrv::Resultado<> { return {}; }, "");
  esperarFim(tarefas, rapida);
  EXPECT_FALSE(tarefas.instalando()) << "only finished tasks";
  Trava trava;
  auto lenta = tarefas.nova(kSegredo, [&](const Relatar&) -> qrv::Resultado<> {
    trava.esperar();
    return qrv::falha("x");
  }, "");
  EXPECT_TRUE(tarefas.instalando());
  trava.soltar();
  esperarFim(tarefas, lenta);
  EXPECT_FALSE(tarefas.instalando());
}

TEST(Tarefas, IdsComecamPeloSegredoESeguemPeloRelogio) {
  Tarefas tarefas;
  auto nada = [](const Relatar&) -> qrv::Resultado<> { return {}; };
  std::string a = tarefas.nova(kSegredo, nada, "");
  std::string b = tarefas.nova(kSegredo, nada, "");
  auto temForma = [](const std::string& id) {
    return id.size() == 8 + 19 && id.starts_with("abcd0123") &&
           id.find_first_not_of("0123456789", 8) == std::string::npos;
  };
  EXPECT_TRUE(temForma(a)) << a;
  EXPECT_TRUE(temForma(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_FALSE(tarefas.andamentoEmJSON("abcd0123").has_value());
  EXPECT_FALSE(tarefas.andamentoEmJSON("").has_value());
}

TEST(Tarefas, RelatosDeVariasThreadsNaoSePerdem) {
  Tarefas tarefas;
  auto id = tarefas.nova(kSegredo, [](const Relatar& relatar) -> qrv::Resultado<> {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&relatar, t] {
        for (int i = 0; i < 200; ++i) relatar(std::to_string(t));
      });
    }
    for (auto& t : threads) t.join();
    return {};
  }, "Pronto!");
  auto fim = esperarFim(tarefas, id);
  EXPECT_EQ(fim["linhas"].size(), 8u * 200u + 1u);
  EXPECT_EQ(fim["linhas"].back(), "Pronto!");
}

TEST(Tarefas, LinhaQueNaoEUtf8NaoQuebraOAndamento) {
  Tarefas tarefas;
  auto id = tarefas.nova(kSegredo, [](const Relatar& relatar) -> qrv::Resultado<> {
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
  std::string id = tarefas.nova(kSegredo, [&](const Relatar&) -> qrv::Resultado<> { rodou = true; return {}; }, "Pronto!");
  auto fim = andamento(tarefas, id);
  EXPECT_EQ(fim["fim"], true);
  EXPECT_EQ(fim["ok"], false);
  EXPECT_EQ(fim["linhas"].size(), 1u);
  EXPECT_TRUE(fim["linhas"][0].get<std::string>().starts_with("Não deu: ")) << fim;
  EXPECT_FALSE(rodou);
  EXPECT_FALSE(tarefas.instalando()) << "an unstarted task would hold the idle exit off for ever";
}

TEST(Tarefas, ThreadsTerminadasSaoRecolhidas) {
  // Each finished task's thread is joined when the next starts: count the threads alive.
  std::atomic<int> vivas = 0;
  Tarefas tarefas([&](std::function<void()> f) {
    ++vivas;
    return std::thread([f = std::move(f), &vivas] {
      f();
      --vivas;
    });
  });
  for (int i = 0; i < 50; ++i) {
    std::string id = tarefas.nova(kSegredo, [](const Relatar&) -> qrv::Resultado<> { return {}; }, "");
    esperarFim(tarefas, id);
  }
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return vivas.load() == 0; }));
}

}  // namespace
