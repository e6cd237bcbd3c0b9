// A 64 MiB upload to the fake LG set through rodarNaLG ("cat > "), beside OpenSSH's own client
// doing the same upload in the same run, both over a connection opened beforehand. Interleaved
// pairs; prints each round, the median throughput of each with its spread, the median of the
// pairs' ratios with its spread, and this process's peak memory next to the package's size.
//   bench_lg_envio [ROUNDS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apoio.h"
#include "base/processo.h"
#include "lg/chave.h"
#include "lg/ssh.h"
#include "tests/fakes/tv_lg.h"

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

namespace {

long picoKiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

double segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rodadas = argc > 1 ? std::stoi(argv[1]) : 9;
  const size_t tamanho = 64u * 1024 * 1024;
  qrv::teste::PastaTemporaria pasta;
  ::setenv("HOME", pasta.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados").c_str(), 1);
  qrv::fakes::TVLGFalsa tv("127.0.0.81");

  // The same key for OpenSSH's client, without its passphrase.
  fs::path clara = pasta.caminho() / "chave";
  std::ofstream(clara) << tv.chave();
  fs::permissions(clara, fs::perms::owner_read | fs::perms::owner_write);
  auto p = qrv::processo::rodar({"ssh-keygen", "-q", "-p", "-P", "QWERTY", "-N", "", "-f", clara.string()});
  if (!p || p->Status != 0) return std::fprintf(stderr, "ssh-keygen falhou\n"), 1;

  long antes = picoKiB();
  std::string pacote(tamanho, '\0');
  std::mt19937_64 aleatorio(7);
  for (size_t i = 0; i + 8 <= tamanho; i += 8) {
    uint64_t v = aleatorio();
    std::memcpy(pacote.data() + i, &v, 8);
  }
  fs::path arquivo = pasta.caminho() / "pacote.ipk";
  std::ofstream(arquivo, std::ios::binary).write(pacote.data(), static_cast<std::streamsize>(pacote.size()));

  auto chave = qrv::lg::abrirChave(tv.chave(), "QWERTY");
  if (!chave) return std::fprintf(stderr, "%s\n", chave.error().texto.c_str()), 1;
  auto conexao = qrv::lg::conectarLG(tv.endereco(), *chave);
  if (!conexao) return std::fprintf(stderr, "%s\n", conexao.error().texto.c_str()), 1;

  // Like with like: OpenSSH's client goes over a master connection opened and authenticated
  // beforehand, as rodarNaLG goes over one. What is left on its side is the start of a small
  // client process, a few milliseconds beside a 64 MiB upload.
  const std::string controle = (pasta.caminho() / "mestre").string();
  const std::string opcoes = "-F /dev/null -p 9922 -i " + clara.string() +
                             " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -S " +
                             controle + " prisoner@" + tv.endereco();
  auto mestre = qrv::processo::rodar({"/bin/sh", "-c", "ssh -M -f -N " + opcoes});
  if (!mestre || mestre->Status != 0) return std::fprintf(stderr, "ssh -M: %s\n", mestre ? mestre->Texto.c_str() : ""), 1;
  const std::string ssh = "ssh " + opcoes + " 'cat > /media/developer/temp/openssh.ipk' < " + arquivo.string();

  auto nosso = [&]() -> double {
    auto t0 = Relogio::now();
    auto r = qrv::lg::rodarNaLG(**conexao, "cat > /media/developer/temp/nosso.ipk", std::string_view(pacote),
                                qrv::lg::limiteDoEnvio(pacote.size()));
    double t = segundos(Relogio::now() - t0);
    if (!r.Desfecho || fs::file_size(tv.naTV("/media/developer/temp/nosso.ipk")) != tamanho) return -1;
    return t;
  };
  auto openssh = [&]() -> double {
    auto t0 = Relogio::now();
    auto o = qrv::processo::rodar({"/bin/sh", "-c", ssh});
    double t = segundos(Relogio::now() - t0);
    if (!o || o->Status != 0 || fs::file_size(tv.naTV("/media/developer/temp/openssh.ipk")) != tamanho) return -1;
    return t;
  };
  std::vector<double> nossos, deles, razoes;
  for (int rodada = 1; rodada <= rodadas; ++rodada) {
    // The order alternates, so neither side always runs on a warmer machine.
    double a = 0, b = 0;
    if (rodada % 2 == 1) {
      a = nosso();
      b = openssh();
    } else {
      b = openssh();
      a = nosso();
    }
    if (a < 0 || b < 0) return std::fprintf(stderr, "rodada %d: o envio falhou\n", rodada), 1;
    std::printf("rodada %d: rodarNaLG %.3f s (%.1f MiB/s), OpenSSH %.3f s (%.1f MiB/s)\n", rodada, a, 64 / a, b, 64 / b);
    nossos.push_back(64 / a);
    deles.push_back(64 / b);
    razoes.push_back(b / a);
  }
  (void)qrv::processo::rodar({"/bin/sh", "-c", "ssh -O exit " + opcoes + " 2>/dev/null"});
  auto faixa = [](std::vector<double> v, const char* formato) {
    std::sort(v.begin(), v.end());
    char texto[96];
    std::snprintf(texto, sizeof texto, formato, v[v.size() / 2], v.front(), v.back());
    return std::string(texto);
  };
  std::printf("%d pares intercalados, mediana (mín-máx): rodarNaLG %s MiB/s, OpenSSH %s MiB/s; "
              "vazão nossa/OpenSSH %s (meta: pelo menos 0.80)\n",
              rodadas, faixa(nossos, "%.1f (%.1f-%.1f)").c_str(), faixa(deles, "%.1f (%.1f-%.1f)").c_str(),
              faixa(razoes, "%.2f (%.2f-%.2f)").c_str());
  std::printf("memória: pico %ld KiB, antes do pacote %ld KiB, pacote %zu KiB; acima do pacote: %ld KiB (meta: até 16384)\n",
              picoKiB(), antes, tamanho / 1024, picoKiB() - antes - static_cast<long>(tamanho / 1024));
  return 0;
}
