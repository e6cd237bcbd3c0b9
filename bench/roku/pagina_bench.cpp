// Reading the developer installer's answer pages at the 512 KiB the upload reads at most, and
// building the upload form for large packages. Prints times and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "roku/envio.h"

using namespace qrv::roku;
using Relogio = std::chrono::steady_clock;

namespace {

double medir(const std::function<void()>& f, int vezes) {
  auto t0 = Relogio::now();
  for (int i = 0; i < vezes; ++i) f();
  return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count() / vezes;
}

std::string repetir(const std::string& pedaco, size_t tamanho) {
  std::string s;
  while (s.size() + pedaco.size() <= tamanho) s += pedaco;
  return s;
}

long picoKiB() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return uso.ru_maxrss;
}

}  // namespace

int main() {
  const size_t teto = kTetoPagina;
  struct Caso {
    const char* nome;
    std::string pagina;
  } casos[] = {
      {"página JSON real com 500 KiB de script", repetir("    Shell.create('Roku.Event.Key');\n", teto - 400) +
                                                     "var params = JSON.parse('{\"messages\":[{\"text\":\"Install Success.\","
                                                     "\"type\":\"success\"}]}');"},
      {"fontes vermelhas que nunca fecham", repetir("<font color=\"red\">Install ", teto)},
      {"mil mensagens entre aspas", repetir("x('Install Failure: Compilation Failed.');", teto)},
      {"JSON.parse sem fim", "JSON.parse('" + repetir("\\u0041", teto - 12)},
      {"JSON.parse aninhado demais", "JSON.parse('" + std::string(teto - 14, '[') + "')"},
      {"documentos vazios seguidos de aspas", repetir("JSON.parse('{}') ", teto / 2) + repetir("'Install a' ", teto / 2)},
      {"mil documentos JSON", repetir("JSON.parse('{\"messages\":[{\"text\":\"Install Success.\"}]}');", teto)},
  };
  for (const auto& caso : casos) {
    size_t mensagens = 0;
    double ms = medir([&] { mensagens = mensagensDaPagina(caso.pagina).size(); }, 20);
    std::printf("%-45s %7zu bytes  %8.2f ms  %6zu mensagens\n", caso.nome, caso.pagina.size(), ms, mensagens);
  }
  for (size_t mib : {16, 64, 256}) {
    std::string pacote(mib << 20, 'P');
    long antes = picoKiB();
    size_t tamanho = 0;
    double ms = medir([&] { tamanho = montarFormulario(pacote).Corpo.size(); }, 3);
    std::printf("formulário de um pacote de %3zu MiB: %8.2f ms, %zu bytes, pico de memória +%ld MiB\n", mib, ms, tamanho,
                (picoKiB() - antes) / 1024);
  }
  std::printf("md5hex de 1 MiB: %.3f ms\n", medir([] { static std::string m(1 << 20, 'a'); (void)md5hex(m); }, 50));
}
