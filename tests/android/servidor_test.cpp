// Starting adb's server with Debian's real adb (the fake one starts its server under a lock of its
// own, so it cannot show the race), in a network namespace of the test's own: the server's port is
// fixed and other tests start and stop servers on it.
#include "android/servidor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "android/comandos.h"
#include "apoio.h"
#include "base/processo.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int contar(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

// Two processes of three threads each start the server at once, round after round, on a machine
// where no server runs: every start must end with the server running.
TEST(ServidorDoAdb, SeisClientesAoMesmoTempoComOAdbDoDebian) {
  const std::string debian = "/usr/bin/adb";
  if (!fs::exists(debian)) GTEST_SKIP() << "Debian's adb package is not installed";
  std::string unshare = qrv::processo::acharPrograma("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare";
  qrv::teste::PastaTemporaria casa;
  constexpr int kRodadas = 5;
  const std::string porta = std::to_string(qrv::android::kPortaDoServidor);
  const std::string roteiro =
      "ip link set lo up || exit 3\n"
      "for r in $(seq 1 " + std::to_string(kRodadas) + "); do\n"
      "  \"$0\" \"$1\" & \"$0\" \"$1\" & wait\n"
      "  \"$1\" -P " + porta + " kill-server >/dev/null 2>&1\n"
      // The next round must find no server: wait until its port is free again.
      "  n=0; while (exec 3<>/dev/tcp/127.0.0.1/" + porta + ") 2>/dev/null; do\n"
      "    n=$((n+1)); [ $n -gt 400 ] && break; sleep 0.05; done\n"
      "done\n";
  auto saida = qrv::processo::rodar({unshare, "-n", "/bin/bash", "-c", roteiro, QRV_INICIAR_SERVIDOR, debian}, 300s,
                                    {"HOME=" + casa.caminho().string(),
                                     "XDG_DATA_HOME=" + (casa.caminho() / "dados").string()});
  ASSERT_TRUE(saida) << saida.error().texto;
  if (saida->Status == 3 || saida->Texto.starts_with("unshare:")) GTEST_SKIP() << saida->Texto;
  EXPECT_FALSE(saida->Esgotado);
  EXPECT_EQ(contar(saida->Texto, "iniciou"), kRodadas * 6) << saida->Texto;
  EXPECT_EQ(contar(saida->Texto, "falhou"), 0) << saida->Texto;
}

}  // namespace
