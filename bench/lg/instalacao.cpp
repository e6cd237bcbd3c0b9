// Whole LG installs of a 20 MiB package on the fake set, one after another: download from a local
// portal, key, connection, version check, upload, install, Extend, opening the app. Prints each
// install's time, the median and the spread. Then the end of an install request (renewal, time
// left, schedule) against a session service that takes the connection and never answers, with
// three other sets stored: how long the user waits for "Pronto!" there.
//   bench_lg_instalacao [INSTALLS]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "apoio.h"
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "lg/instalar.h"
#include "lg/renovar.h"
#include "tests/fakes/tv_lg.h"
#include "tests/lg/pacote_falso.h"

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int vezes = argc > 1 ? std::stoi(argv[1]) : 9;
  qrv::teste::PastaTemporaria pasta;
  ::setenv("HOME", pasta.caminho().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pasta.caminho() / "dados").c_str(), 1);
  std::string dados(20u * 1024 * 1024, '\0');
  std::mt19937_64 aleatorio(7);
  for (auto& c : dados) c = static_cast<char>(aleatorio());
  std::string pacote = qrv::teste::ar({{"debian-binary", "2.0\n"},
                                       {"control.tar.gz", qrv::teste::controle({{"./control", "Version: 2.0\n"}})},
                                       {"data.tar.gz", dados}});
  qrv::teste::ServidorLocal portal([&](httplib::Server& s) {
    s.Get("/tv.ipk", [&](const httplib::Request&, httplib::Response& r) { r.set_content(pacote, "application/octet-stream"); });
  });
  ::setenv("QRV_PORTAL", portal.base().c_str(), 1);
  qrv::fakes::TVLGFalsa tv("127.0.0.83");
  qrv::portal::appDaTV app{.Chave = "tv", .Nome = "Quorvanos TV", .Pacote = "com.quorvanos.tv", .LG = true,
                           .Ipk = portal.base() + "/tv.ipk"};
  std::vector<double> tempos;
  for (int i = 0; i < vezes; ++i) {
    fs::remove_all(tv.naTV("/media/developer/apps/usr/palm/applications/com.quorvanos.tv"));
    tv.comportamento("instala", "com.quorvanos.tv", "2.0");
    auto t0 = Relogio::now();
    auto r = qrv::lg::instalarLG(tv.endereco(), "QWERTY", [](const std::string&) {}, app);
    tempos.push_back(std::chrono::duration<double>(Relogio::now() - t0).count());
    if (!r) return std::fprintf(stderr, "instalação %d: %s\n", i, r.error().texto.c_str()), 1;
    std::printf("instalação %d: %.3f s\n", i + 1, tempos.back());
  }
  std::sort(tempos.begin(), tempos.end());
  std::printf("%d instalações de 20 MiB: mediana %.3f s (de %.3f a %.3f s)\n", vezes, tempos[tempos.size() / 2],
              tempos.front(), tempos.back());

  // A session service that accepts and stays silent; the schedule's tools are stand-ins.
  int mudo = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.83", &endereco.sin_addr);
  endereco.sin_port = htons(4443);
  if (::bind(mudo, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(mudo, 16) != 0)
    return std::fprintf(stderr, "porta do serviço mudo\n"), 1;
  ::setenv("QRV_SESSAO_LG", "https://127.0.0.83:4443", 1);
  fs::create_directories(pasta.caminho() / "bin");
  for (const char* ferramenta : {"systemctl", "launchctl"}) {
    std::ofstream(pasta.caminho() / "bin" / ferramenta) << "#!/bin/sh\nexit 0\n";
    fs::permissions(pasta.caminho() / "bin" / ferramenta, fs::perms::owner_all);
  }
  ::setenv("PATH", ((pasta.caminho() / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  for (const char* outra : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) (void)qrv::lg::guardarTokenDaLG(outra, "TOKEN-DE-OUTRA-TV-0123");
  std::ofstream(tv.naTV("/var/luna/preferences/devmode_enabled")) << "TOKEN-DESTA-TV-0123456789";
  fs::remove_all(tv.naTV("/media/developer/apps/usr/palm/applications/com.quorvanos.tv"));
  std::vector<std::string> linhas;
  auto relatar = [&](const std::string& l) { linhas.push_back(l); };
  if (auto r = qrv::lg::instalarLG(tv.endereco(), "QWERTY", relatar, app); !r)
    return std::fprintf(stderr, "%s\n", r.error().texto.c_str()), 1;
  auto t0 = Relogio::now();
  qrv::lg::concluirLG(tv.endereco(), relatar, "");
  std::printf("fim do pedido com o serviço de sessão mudo e mais 3 TVs guardadas: %.1f s\n",
              std::chrono::duration<double>(Relogio::now() - t0).count());
  for (size_t i = linhas.size() - 2; i < linhas.size(); ++i) std::printf("  %s\n", linhas[i].c_str());
  ::close(mudo);
  return 0;
}
