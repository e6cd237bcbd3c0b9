// A 64 MiB upload to the fake LG set through rodarNaLG ("cat > "), beside OpenSSH's own client
// doing the same upload in the same run. Prints each round, the best throughput of each, their
// ratio and this process's peak memory next to the package's size.
//   bench_lg_envio [ROUNDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
  int rodadas = argc > 1 ? std::stoi(argv[1]) : 3;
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

  std::string ssh = "ssh -F /dev/null -p 9922 -i " + clara.string() +
                    " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR prisoner@" +
                    tv.endereco() + " 'cat > /media/developer/temp/openssh.ipk' < " + arquivo.string();
  // OpenSSH's client pays its own connection and authentication on every run; rodarNaLG's were
  // paid before. That cost is measured apart and taken out of OpenSSH's time.
  std::string sshVazio = ssh.substr(0, ssh.find(" 'cat > ")) + " true";
  double abertura = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Relogio::now();
    auto v = qrv::processo::rodar({"/bin/sh", "-c", sshVazio});
    if (!v || v->Status != 0) return std::fprintf(stderr, "ssh: %s\n", v ? v->Texto.c_str() : ""), 1;
    abertura = std::min(abertura, segundos(Relogio::now() - t0));
  }
  std::printf("OpenSSH: abrir a conexão e autenticar leva %.2f s\n", abertura);
  double melhorNosso = 1e9, melhorOpenSSH = 1e9;
  for (int rodada = 1; rodada <= rodadas; ++rodada) {
    auto t0 = Relogio::now();
    auto r = qrv::lg::rodarNaLG(**conexao, "cat > /media/developer/temp/nosso.ipk", std::string_view(pacote),
                                qrv::lg::limiteDoEnvio(pacote.size()));
    double nosso = segundos(Relogio::now() - t0);
    if (!r.Desfecho) return std::fprintf(stderr, "envio: %s\n", r.Desfecho.error().texto.c_str()), 1;
    if (fs::file_size(tv.naTV("/media/developer/temp/nosso.ipk")) != tamanho) return std::fprintf(stderr, "tamanho\n"), 1;

    t0 = Relogio::now();
    auto o = qrv::processo::rodar({"/bin/sh", "-c", ssh});
    double openssh = std::max(0.001, segundos(Relogio::now() - t0) - abertura);
    if (!o || o->Status != 0) return std::fprintf(stderr, "ssh: %s\n", o ? o->Texto.c_str() : ""), 1;
    std::printf("rodada %d: rodarNaLG %.2f s (%.1f MiB/s), OpenSSH %.2f s sem a abertura (%.1f MiB/s)\n", rodada, nosso, 64 / nosso,
                openssh, 64 / openssh);
    melhorNosso = std::min(melhorNosso, nosso);
    melhorOpenSSH = std::min(melhorOpenSSH, openssh);
  }
  std::printf("melhor: rodarNaLG %.1f MiB/s, OpenSSH %.1f MiB/s, razão %.2f (meta: pelo menos 0.80)\n", 64 / melhorNosso,
              64 / melhorOpenSSH, melhorOpenSSH / melhorNosso);
  std::printf("memória: pico %ld KiB, antes do pacote %ld KiB, pacote %zu KiB; acima do pacote: %ld KiB (meta: até 16384)\n",
              picoKiB(), antes, tamanho / 1024, picoKiB() - antes - static_cast<long>(tamanho / 1024));
  return 0;
}
