// The request-deadline keeper against the real library, with descriptors churning around it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "apoio.h"
#include "base/fios.h"
#include "base/tcp.h"
#include "shell/api.h"

using namespace std::chrono_literals;
using namespace qrv::shell;

namespace {

// Whether either end of a socket pair nobody else writes to or shuts down reads as ended.
bool parFoiDesligado(const int par[2]) {
  for (int i = 0; i < 2; ++i) {
    char c;
    if (::recv(par[i], &c, 1, MSG_DONTWAIT) == 0) return true;
  }
  return false;
}

// Connections that the client drops right around their deadline, so that the library closes
// descriptors while the keeper is shutting late ones down, and other threads of this process
// open sockets that take the freed numbers at once. A shutdown that reaches one of those sockets
// is the keeper touching a descriptor that is no longer a connection's.
// It runs until both kinds of close have happened often enough, however slow the machine is: a
// fixed span would give a busy machine, or a sanitizer's build, too few turns to mean anything.
TEST(Prazos, DescritoresReusadosNuncaSaoDesligadosPeloGuardiao) {
  constexpr auto kPrazo = 40ms;
  constexpr long kFechamentosDeCada = 1000;
  constexpr auto kLimite = 240s;
  constexpr int kClientes = 64, kVitimas = 4;

  UltimoPedido ultimo;
  Tarefas tarefas;
  Servidor servidor;
  auto porta = servidor.escutar();
  ASSERT_TRUE(porta) << porta.error().texto;
  Contexto ctx;
  ctx.segredo = novoSegredo();
  ctx.prefixo = "/" + emHex(ctx.segredo);
  ctx.endereco = "127.0.0.1:" + std::to_string(*porta);
  ctx.ultimo = &ultimo;
  ctx.tarefas = &tarefas;
  ctx.fechar = [] {};
  ctx.prazoDoPedido = kPrazo;
  servidor.montar(std::move(ctx));
  qrv::FioUnido servindo([&] { servidor.servir(); });
  ASSERT_TRUE(qrv::teste::esperarAte([&] { return servidor.rodando(); }));

  std::atomic<bool> acabar = false;
  std::atomic<long> fechadasPeloPrazo = 0, fechadasPeloCliente = 0, pares = 0, desligados = 0;
  std::vector<qrv::FioUnido> fios;
  for (int n = 0; n < kClientes; ++n) {
    fios.emplace_back([&, n] {
      std::minstd_rand sorteio(static_cast<unsigned>(n + 1));
      // From the deadline to half of it beyond, so both sides close. A slow server shuts late
      // ones down later than that: the clients then wait longer while its closes lag behind.
      std::uniform_int_distribution<int> espera(kPrazo.count(), kPrazo.count() * 3 / 2);
      std::uniform_int_distribution<int> esperaLonga(kPrazo.count(), kPrazo.count() * 5);
      while (!acabar) {
        auto conexao = qrv::tcp::conectar("127.0.0.1", *porta, 2s);
        if (!conexao) continue;
        pollfd p{conexao->descritor(), POLLIN, 0};
        char c;
        const bool servidorAtrasado = fechadasPeloPrazo < kFechamentosDeCada &&
                                      fechadasPeloPrazo * 4 < fechadasPeloCliente;
        const int ms = servidorAtrasado ? esperaLonga(sorteio) : espera(sorteio);
        if (::poll(&p, 1, ms) == 1 && ::recv(p.fd, &c, 1, 0) <= 0) {
          ++fechadasPeloPrazo;
        } else {
          ++fechadasPeloCliente;
        }
      }
    });
  }
  for (int n = 0; n < kVitimas; ++n) {
    fios.emplace_back([&] {
      while (!acabar) {
        int par[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, par) != 0) continue;
        ++pares;
        bool desligado = parFoiDesligado(par);
        std::this_thread::sleep_for(500us);
        desligado = desligado || parFoiDesligado(par);
        if (desligado) ++desligados;
        ::close(par[0]);
        ::close(par[1]);
      }
    });
  }
  const bool bastante = qrv::teste::esperarAte(
      [&] {
        return desligados > 0 ||
               (fechadasPeloPrazo >= kFechamentosDeCada && fechadasPeloCliente >= kFechamentosDeCada);
      },
      kLimite);
  acabar = true;
  fios.clear();
  servidor.parar();

  EXPECT_EQ(desligados.load(), 0) << "of " << pares << " socket pairs";
  // The keeper was busy all along, and so were the clients' own closes.
  EXPECT_TRUE(bastante || desligados > 0) << "the churn never reached " << kFechamentosDeCada << " closes of each kind";
  std::printf("%ld closed by the deadline, %ld by the client, %ld socket pairs, %ld shut down\n",
              fechadasPeloPrazo.load(), fechadasPeloCliente.load(), pares.load(), desligados.load());
}

}  // namespace
