// Decodes one hostile 4 MiB catalogue document, named on the command line, and prints the time the
// decoding took and the process's peak resident memory while decoding (the document and the
// process's own baseline included) and while writing the catalogue answer. One case per process:
// bench/portal/lerjson.sh runs them all.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/texto.h"
#include "portal/catalogo.h"
#include "portal/lerjson.h"

namespace {

using qrv::portal::kTetoDoTexto;
using qrv::portal::kTetoJSON;

// {"<chave>":[ item, item, ... ]} as large as fits in kTetoJSON.
std::string repetido(const std::string& inicio, const std::string& item, const std::string& fim = "]}") {
  std::string texto;
  texto.reserve(kTetoJSON);  // growing by doubling would raise the peak before the decoding
  texto = inicio;
  while (texto.size() + item.size() + 1 + fim.size() <= kTetoJSON) {
    if (texto.size() > inicio.size()) texto += ',';
    texto += item;
  }
  return texto + fim;
}

std::string entradaCompleta() {
  return R"({"chave":"app","nome":"Quorvanos na TV","resumo":"Um resumo de tamanho comum para um app",)"
         R"("pacote":"br.com.exemplo.app","versao":"3.2.1","numero":321,"cor":"#123456",)"
         R"("icone":"https://exemplo.invalid/icone.png","baixar":"https://exemplo.invalid/app.apk",)"
         R"("dica":"uma dica","lg":true,"ipk":"https://exemplo.invalid/app.ipk"})";
}

const std::map<std::string, std::function<std::string()>> kCasos = {
    {"zeros", [] { return repetido(R"({"apps":[)", "0"); }},
    {"objetos-vazios", [] { return repetido(R"({"apps":[)", "{}"); }},
    {"entradas-completas", [] { return repetido(R"({"apps":[)", entradaCompleta()); }},
    {"textos-no-teto",
     [] { return repetido(R"({"apps":[)", R"({"nome":")" + std::string(kTetoDoTexto - 16, 'n') + "\"}"); }},
    {"utf8-invalido-no-teto",
     [] { return repetido(R"({"apps":[)", R"({"nome":")" + std::string(kTetoDoTexto / 3 - 16, '\xff') + "\"}"); }},
    {"numeros-longos",
     [] { return repetido(R"({"apps":[)", R"({"numero":)" + std::string(kTetoDoTexto - 16, '9') + "}"); }},
    {"um-texto-de-4-MiB", [] { return R"({"apps":[{"nome":")" + std::string(kTetoJSON - 32, 'n') + "\"}]}"; }},
    {"aninhado-60", [] { return repetido(R"({"x":[)", std::string(60, '[') + std::string(60, ']')); }},
    {"muitas-chaves",
     [] {
       std::string texto;
       texto.reserve(kTetoJSON);
       texto = "{";
       for (size_t i = 0; texto.size() < kTetoJSON - 64; ++i) texto += qrv::formatar("\"k%zu\":%zu,", i, i);
       return texto + R"("apps":[]})";
     }},
    {"muitas-apps-repetidas", [] { return repetido("{", R"("apps":[{"chave":"a"},{"chave":"b"}])", "}"); }},
};

// A line of /proc/self/status, in KiB.
long statusKiB(const char* nome) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char linha[256];
  long valor = -1;
  size_t n = std::strlen(nome);
  while (std::fgets(linha, sizeof linha, status)) {
    if (std::strncmp(linha, nome, n) == 0 && linha[n] == ':') valor = std::atol(linha + n + 1);
  }
  std::fclose(status);
  return valor;
}

// Resets the peak (VmHWM) to the present resident size, so that a peak measured afterwards is the
// operation's own and not that of building the document.
void zerarPico() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !kCasos.contains(argv[1])) {
    std::fprintf(stderr, "uso: %s CASO\ncasos:", argv[0]);
    for (const auto& [nome, _] : kCasos) std::fprintf(stderr, " %s", nome.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::string documento = kCasos.at(argv[1])();
  long residente = statusKiB("VmRSS");
  zerarPico();

  qrv::portal::catalogoDeApps catalogo;
  auto inicio = std::chrono::steady_clock::now();
  double cpu = cpuMs();
  auto lido = qrv::portal::decodificarJSON(documento, catalogo);
  cpu = cpuMs() - cpu;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  long picoDecodificando = statusKiB("VmHWM");

  zerarPico();
  std::string resposta = qrv::portal::appsEmJSON(catalogo.Apps);
  long picoRespondendo = statusKiB("VmHWM");

  // The JSON library's own validating pass over the same text, as a yardstick for the time.
  double referencia = cpuMs();
  bool aceito = nlohmann::json::accept(documento);
  referencia = cpuMs() - referencia;

  std::printf("%-22s %4.2f MiB  cpu %6.1f ms, relógio %6.1f ms (accept: cpu %5.1f ms%s)  "
              "memória: com o documento %4.1f MiB, pico decodificando %4.1f MiB, pico escrevendo a resposta %4.1f MiB  "
              "apps %3zu  resposta %7.1f KiB  %s\n",
              argv[1], documento.size() / 1048576.0, cpu, ms, referencia, aceito ? "" : ", recusa", residente / 1024.0,
              picoDecodificando / 1024.0, picoRespondendo / 1024.0, catalogo.Apps.size(), resposta.size() / 1024.0,
              lido ? "lido" : lido.error().texto.c_str());
  return 0;
}
