/*
 * Checks when the idle watchdog ends the program. UltimoPedido keeps the time of the last request;
 * verificar compares the silence since then with a limit, asks the busy callback once the limit
 * has passed, and calls the exit callback if nothing is working. Three tests move a fake clock and
 * call verificar themselves, while the last lets iniciar run the checks in real time.
 */
#include "shell/vigia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

#include "apoio.h"
#include "shell/tarefas.h"

using namespace std::chrono_literals;
using qrv::shell::Instante;
using qrv::shell::UltimoPedido;
using qrv::shell::Vigia;

namespace {

// The watchdog's times come from the clock that stops while the computer sleeps (its reading is
// checked against the system's clocks in the platform's tests).
static_assert(std::is_same_v<Instante, qrv::plataforma::RelogioAcordado::time_point>);
static_assert(std::is_same_v<decltype(std::declval<const UltimoPedido&>().decorrido()),
                             qrv::plataforma::RelogioAcordado::duration>);

// A clock the test moves by hand.
struct RelogioFalso {
  Instante agora{};
  qrv::shell::Relogio relogio() {
    // Captures this, so the RelogioFalso must stay in place for as long as the clock is in use;
    // the tests declare it first.
    return [this] { return agora; };
  }
};

TEST(Vigia, SaiSoDepoisDeMaisDeCentoEVinteSegundosSemPedido) {
  RelogioFalso relogio;
  UltimoPedido ultimo(relogio.relogio());
  int saidas = 0;
  Vigia vigia(ultimo, [] { return false; }, [&] { ++saidas; });

  relogio.agora += 100s;
  EXPECT_FALSE(vigia.verificar());
  relogio.agora += 20s;  // exactly 120 s
  EXPECT_FALSE(vigia.verificar()) << "exactly the limit is not enough";
  relogio.agora += 20s;
  EXPECT_TRUE(vigia.verificar());
  EXPECT_EQ(saidas, 1);
}

TEST(Vigia, PedidoRecenteAdiaASaida) {
  RelogioFalso relogio;
  UltimoPedido ultimo(relogio.relogio());
  int saidas = 0;
  Vigia vigia(ultimo, [] { return false; }, [&] { ++saidas; });
  relogio.agora += 119s;
  ultimo.tocar();
  // 238 s have passed since the start, but tocar restarted the count at 119 s: the silence is 119
  // s here and 121 s after the next step.
  relogio.agora += 119s;
  EXPECT_FALSE(vigia.verificar());
  relogio.agora += 2s;
  EXPECT_TRUE(vigia.verificar());
}

TEST(Vigia, TarefaEmAndamentoSeguraASaidaAteOPrimeiroTiqueDepoisDoFim) {
  RelogioFalso relogio;
  UltimoPedido ultimo(relogio.relogio());
  bool instalando = true;
  int perguntas = 0, saidas = 0;
  Vigia vigia(ultimo, [&] { ++perguntas; return instalando; }, [&] { ++saidas; });

  relogio.agora += 60s;
  EXPECT_FALSE(vigia.verificar());
  EXPECT_EQ(perguntas, 0) << "tasks are asked about only once the page has been silent too long";
  relogio.agora += 200s;
  EXPECT_FALSE(vigia.verificar());
  EXPECT_FALSE(vigia.verificar());
  instalando = false;
  // The clock has not moved since the last check: the end of a task starts no new idle period, so
  // the next check exits.
  EXPECT_TRUE(vigia.verificar());
  EXPECT_EQ(saidas, 1);
}

TEST(Vigia, NoTempoRealComIntervalosCurtos) {
  qrv::shell::Tarefas tarefas;
  UltimoPedido ultimo;
  std::atomic<int> saidas = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool solta = false;
  tarefas.nova([&](const qrv::shell::Relatar&) -> qrv::Resultado<> {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return solta; });
    return {};
  }, "");

  std::atomic<int> devolucoes = 0;
  Vigia vigia(ultimo, [&] { return tarefas.trabalhando(); }, [&] { ++saidas; }, 20ms, 100ms, [&] { ++devolucoes; });
  auto inicio = std::chrono::steady_clock::now();
  vigia.iniciar();
  // Well past the idle limit and several ticks on, the running task still holds the exit off.
  EXPECT_TRUE(qrv::teste::esperarAte(
      [&] { return devolucoes >= 4 && std::chrono::steady_clock::now() - inicio > 400ms; }, 60s))
      << "each tick that goes on gives freed memory back";
  EXPECT_EQ(saidas, 0);
  {
    // Set under the lock so that the job cannot find solta false and then miss the notification
    // before it sleeps.
    std::lock_guard l(mu);
    solta = true;
  }
  cv.notify_all();
  EXPECT_TRUE(qrv::teste::esperarAte([&] { return saidas == 1; }, 5s));
  EXPECT_GT(std::chrono::steady_clock::now() - inicio, 400ms);
  const int devolucoesAteASaida = devolucoes;
  // The page is still silent and no task is working, so a watchdog that went on ticking would exit
  // again and raise saidas to 2 in this time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(saidas, 1) << "the watchdog stops after its exit";
  EXPECT_EQ(devolucoes, devolucoesAteASaida) << "and gives nothing back after it";
}

}  // namespace
