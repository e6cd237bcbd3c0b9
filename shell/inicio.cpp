#include "shell/inicio.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "android/provisionar.h"
#include "base/plataforma.h"
#include "base/trava.h"
#include "portal/pasta_do_processo.h"
#include "portal/portal.h"
#include "qrv/versao.h"
#include "shell/abrir_pagina.h"
#include "shell/api.h"
#include "shell/instancia.h"
#include "shell/pagina.h"
#include "shell/servicos.h"
#include "shell/tarefas.h"
#include "shell/vigia.h"
#include "update/iniciar.h"
#include "update/unidade.h"
#include "update/versao.h"

namespace qrv::shell {

namespace {

constexpr const char* kNaoAbriu = "não consegui abrir a tela:";
constexpr const char* kNaoServiu = "não consegui abrir a tela: o servidor da página não começou";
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

static void sairDepoisDoAviso() {
  try {
    std::thread([] {
      std::this_thread::sleep_for(kEsperaAoFechar);
      sairJa(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program must still close, at the cost of an answer that may not
    // leave in time.
    sairJa(0);
  }
}

int iniciar(int argc, char** argv) {
  // The launch agent's one-shot run: no listener, no page, no watchdog.
  if (argc > 1 && std::string(argv[1]) == "--renovar-lg") {
    renovarELembrar();
    return 0;
  }
  // Asked by an older copy that is about to be replaced by this one: it opens nothing, writes nothing.
  if (argc > 1 && std::string_view(argv[1]) == update::kOpcaoVersao) {
    linha(std::string(kVersaoDoInstalador));
    return 0;
  }
  // Started by an older copy's update: the path of the handover file to take before serving.
  std::string troca;
  if (argc > 2 && std::string_view(argv[1]) == update::kOpcaoDepoisDaTroca) troca = argv[2];
  // A second start while one runs shows that one's page instead of serving another; an update's
  // new copy is started while the old one runs, and must serve. Starts take turns from looking for
  // a running copy until their own is recorded: two at once (a double click) would both find
  // none and both serve.
  std::optional<TravaDeArquivo> vezDeIniciar;
  if (troca.empty()) {
    if (auto pasta = plataforma::garantirPastaDeDados()) {
      if (auto vez = TravaDeArquivo::esperar(*pasta / kTravaDoInicio, 0600)) vezDeIniciar = std::move(*vez);
    }
    if (auto aberta = instanciaQueResponde(plataforma::pastaDeDados())) {
      linha(std::string(update::kLinhaDeInicio) + " " + *aberta);
      abrirPagina(*aberta);
      return 0;
    }
  }
  if (auto proprio = plataforma::executavel()) update::recuperarUnidade(*proprio);
  // Packages that closed or crashed runs left half-used go now; a running copy's are untouched.
  portal::varrerDownloadsOrfaos(plataforma::pastaDeDados());
  android::varrerRestosDoAdb(plataforma::pastaDeDados());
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
  contexto.pagina = paginaServida(kVersaoDoInstalador);
  contexto.servicos = servicosDoPrograma();
  // The answer must reach the page before the process goes; nothing else is waited for.
  contexto.fechar = sairDepoisDoAviso;
  std::string endereco = "http://" + contexto.endereco + contexto.prefixo + "/";
  servidor.montar(std::move(contexto));

  // The old copy may have given up on this one and put itself back: then this one must not serve.
  if (!troca.empty() && !update::aceitarTroca(troca, plataforma::pastaDeDados())) return 0;
  // The start line promises a page that answers: the server is running before it is printed.
  if (!servidor.comecar()) {
    std::fputs((std::string(kNaoServiu) + "\n").c_str(), stderr);
    return 1;
  }
  // Recorded before the start line, which tells that the run is there to be found.
  if (auto pasta = plataforma::garantirPastaDeDados()) registrarInstancia(endereco, *pasta);
  vezDeIniciar.reset();
  linha(std::string(update::kLinhaDeInicio) + " " + endereco);

  abrirPagina(endereco);

  static Vigia vigia(ultimo, [] { return registro().trabalhando(); }, [] { sairJa(0); });
  vigia.iniciar();

  // Nothing more happens on this thread but macOS's requests to show the page again; the exits
  // above end the process.
  plataforma::atenderReaberturas([endereco] { abrirPagina(endereco); });
}

}  // namespace qrv::shell
