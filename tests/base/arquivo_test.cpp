// Flushing a tree we wrote: a failure tells the user the cause, never our folder's path.
#include "base/arquivo.h"

#include <gtest/gtest.h>

#include "tests/apoio/apoio.h"

using namespace qrv;
using namespace qrv::teste;
namespace fs = std::filesystem;

TEST(GravarArvore, FalhaSemCaminho) {
  PastaTemporaria pasta;
  fs::path sumida = pasta.caminho() / "lado" / "nova";
  auto r = gravarArvoreNoDisco(sumida);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().texto.starts_with("um arquivo ou pasta do instalador sumiu")) << r.error().texto;
  EXPECT_EQ(r.error().texto.find(pasta.caminho().string()), std::string::npos) << r.error().texto;

  fs::create_directories(sumida / "a");
  EXPECT_TRUE(gravarArvoreNoDisco(sumida));
}
