// A stand-in installer, laid out as an installed folder, updates itself as a process: it fetches
// a newer build of itself from the fake portal, swaps its folder, starts the new copy (which
// records its own start line) and ends 1.5 s later with status 0.
#include <chrono>

#include "tests/update/ambiente.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AtualizarProcesso : public ComDados {};

TEST_F(AtualizarProcesso, OVelhoSaiEONovoComeca) {
  std::string binario = ler(QRV_INSTALADOR_DE_TESTE);
  ASSERT_FALSE(binario.empty());
  fs::path pasta = instalarEm(casa.caminho() / "opt", binario, "1.9");
  portal.definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("2.0", 11)});
  portal.definir("/downloads/instalador_tv/baixar/linux", {.Tipo = "application/zip", .Corpo = zipDoLinux(binario, "2.0")});

  Processo velho({(pasta / "bin" / "quorvanos-tv").string(), "--atualizar"}, {});
  std::vector<std::string> linhas;
  std::optional<std::chrono::steady_clock::time_point> pronto;
  while (auto l = velho.linha(30s)) {
    linhas.push_back(*l);
    if (*l == "Pronto!") pronto = std::chrono::steady_clock::now();
  }
  auto fim = std::chrono::steady_clock::now();
  EXPECT_EQ(velho.esperarFim(10s), 0);

  EXPECT_EQ(linhas, (std::vector<std::string>{
                         "Instalador das Plataformas em TV dos Quorvanos aberto em instalador 1.9 no ar",
                         "Baixando o instalador 2.0...",
                         "Trocando o instalador 1.9 pelo 2.0. Ele fecha e abre de novo sozinho.",
                         "Pronto!",
                     }));
  EXPECT_TRUE(esperarAte([&] { return ler(casa.caminho() / "inicios") == "instalador 1.9 no ar\ninstalador 2.0 no ar\n"; }))
      << ler(casa.caminho() / "inicios");
  ASSERT_TRUE(pronto);
  // The task's success is out well before the process ends.
  EXPECT_GE(fim - *pronto, 1s);

  EXPECT_EQ(ler(pasta / "versao.txt"), "2.0\n");
  EXPECT_EQ(arvore(casa.caminho() / "opt"),
            (std::vector<std::string>{"quorvanos-tv/", "quorvanos-tv/bin/", "quorvanos-tv/bin/quorvanos-tv",
                                      "quorvanos-tv/quorvanos-tv.instalacao", "quorvanos-tv/versao.txt"}));
  EXPECT_EQ(arvore(dados()), std::vector<std::string>{"instalador-novo.trava"});
  EXPECT_EQ(arvore(casa.caminho() / "opt").size(), 5u) << "nothing left beside the folder";
}

}  // namespace
