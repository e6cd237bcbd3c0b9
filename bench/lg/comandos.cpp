// One connection to the fake LG set, then many short commands on it, one session each, as an
// install runs about ten of them. Prints each command's median, spread and worst time: a wait of
// tens of milliseconds per command is small writes held back on the socket.
//   bench_lg_comandos [COMMANDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "apoio.h"
#include "lg/chave.h"
#include "lg/ssh.h"
#include "tests/fakes/tv_lg.h"

using Relogio = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int comandos = argc > 1 ? std::stoi(argv[1]) : 40;
  qrv::teste::PastaTemporaria pasta;
  ::setenv("HOME", pasta.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados").c_str(), 1);
  qrv::fakes::TVLGFalsa tv("127.0.0.82");
  auto chave = qrv::lg::abrirChave(tv.chave(), "QWERTY");
  if (!chave) return std::fprintf(stderr, "%s\n", chave.error().texto.c_str()), 1;
  auto conexao = qrv::lg::conectarLG(tv.endereco(), *chave);
  if (!conexao) return std::fprintf(stderr, "%s\n", conexao.error().texto.c_str()), 1;

  std::vector<double> ms;
  for (int i = 0; i < comandos; ++i) {
    auto t0 = Relogio::now();
    auto r = qrv::lg::rodarNaLG(**conexao, "echo ok");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    if (!r.Desfecho || r.Saida != "ok") return std::fprintf(stderr, "comando %d falhou\n", i), 1;
  }
  std::sort(ms.begin(), ms.end());
  auto quantil = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  std::printf("%d comandos numa conexão: mediana %.1f ms (p10 %.1f, p90 %.1f), pior %.1f ms\n", comandos, quantil(0.5),
              quantil(0.1), quantil(0.9), ms.back());
  return 0;
}
