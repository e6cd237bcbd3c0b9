#include "shell/inicio.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/fios.h"
#include "base/plataforma.h"
#include "lg/renovar.h"
#include "portal/portal.h"
#include "shell/api.h"
#include "shell/pagina.h"
#include "shell/servicos.h"
#include "shell/tarefas.h"
#include "shell/vigia.h"

namespace qrv::shell {

namespace {

constexpr const char* kAbertoEm = "Instalador das Plataformas em TV dos Quorvanos aberto em";
constexpr const char* kNaoAbriu = "não consegui abrir a tela:";
constexpr const char* kVersao = "1.9";
constexpr std::chrono::milliseconds kEsperaAoFechar{300};

void linha(const std::string& texto) {
  std::fputs((texto + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void sairJa(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

int iniciar(int argc, char** argv) {
  // The launch agent's one-shot run: no listener, no page, no watchdog.
  if (argc > 1 && std::string(argv[1]) == "--renovar-lg") {
    lg::renovarLG();
    return 0;
  }
  static UltimoPedido ultimo;  // set at start, before the listener opens
  // An empty QRV_APK changes nothing.
  if (const char* apk = std::getenv("QRV_APK"); apk && *apk) portal::definirApkPadrao(apk);

  static Servidor servidor;
  auto porta = servidor.escutar();
  if (!porta) {
    linha(std::string(kNaoAbriu) + " " + porta.error().texto);
    return 1;
  }

  Contexto contexto;
  contexto.segredo = novoSegredo();
  contexto.prefixo = "/" + emHex(contexto.segredo);
  contexto.endereco = "127.0.0.1:" + std::to_string(*porta);
  contexto.ultimo = &ultimo;
  contexto.tarefas = &registro();
  contexto.pagina = paginaServida(kVersao);
  contexto.servicos = servicosDoPrograma();
  // The answer must reach the page before the process goes; nothing else is waited for.
  contexto.fechar = [] {
    std::thread([] {
      std::this_thread::sleep_for(kEsperaAoFechar);
      sairJa(0);
    }).detach();
  };
  std::string endereco = "http://" + contexto.endereco + contexto.prefixo + "/";
  servidor.montar(std::move(contexto));

  linha(std::string(kAbertoEm) + " " + endereco);
  FioUnido servindo([] { servidor.servir(); });

  plataforma::abrirNavegador(endereco);

  static Vigia vigia(ultimo, [] { return registro().instalando(); }, [] { sairJa(0); });
  vigia.iniciar();

  // Nothing more happens on this thread; the exits above end the process.
  while (true) ::pause();
}

}  // namespace qrv::shell
