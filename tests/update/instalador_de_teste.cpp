// A stand-in for the installer as far as its self-update goes: it answers "--versao" with the
// version written in its installed folder, puts itself back as the program does when an update
// was cut off, prints the program's start line and, given "--atualizar", updates itself as the
// program's task does, printing the progress lines. Started by an update, it takes the handover
// first, as the program does. A copy started by the update has its output
// read by the old one, so its start also goes to the file "inicios" in the home folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/plataforma.h"
#include "base/texto.h"
#include "update/atualizar.h"
#include "update/trocar.h"

namespace {

void linha(const std::string& texto) {
  std::fputs((texto + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string versaoInstalada() {
  auto exe = qrv::plataforma::executavel();
  if (!exe) return "?";
  auto pasta = qrv::update::pastaInstalada(*exe);
  if (!pasta) return "?";
  std::ifstream arquivo(*pasta / "versao.txt");
  std::string versao;
  std::getline(arquivo, versao);
  return versao;
}

}  // namespace

int main(int argc, char** argv) {
  qrv::plataforma::prepararProcesso();
  if (argc > 1 && argv[1] == qrv::update::kOpcaoVersao) {
    linha(versaoInstalada());
    return 0;
  }
  if (argc > 2 && argv[1] == qrv::update::kOpcaoDepoisDaTroca && !qrv::update::aceitarTroca(argv[2], qrv::plataforma::pastaDeDados())) {
    return 0;
  }
  if (auto exe = qrv::plataforma::executavel()) qrv::update::recuperarUnidade(*exe);
  std::string inicio = "instalador " + versaoInstalada() + " no ar";
  linha(std::string(qrv::update::kLinhaDeInicio) + " " + inicio);
  if (const char* casa = std::getenv("HOME")) std::ofstream(std::string(casa) + "/inicios", std::ios::app) << inicio << "\n";
  if (argc < 2 || std::string(argv[1]) != "--atualizar") return 0;
  qrv::update::Opcoes opcoes;
  opcoes.Sair = [](int status) {
    std::fflush(stdout);
    std::_Exit(status);
  };
  auto r = qrv::update::atualizarInstalador(linha, opcoes);
  linha(r ? "Pronto!" : "Não deu: " + r.error().texto);
  if (!r) return 1;
  for (;;) ::pause();  // the delayed exit ends the process
}
