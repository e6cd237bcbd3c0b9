#include "base/descritor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <utility>

namespace qrv {
namespace {

bool aberto(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descritor, FechaQuandoLargadoEPassaAoMover) {
  // Each case gets a pipe's two ends as raw numbers, works on them through Descritor, and says
  // which of them must still be open afterwards (a closed number is not reused in between: no
  // other thread of this test opens files).
  struct Caso {
    const char* nome;
    std::function<void(int a, int b, std::optional<Descritor>& fica)> passos;
    bool aAberto, bAberto;
  };
  const Caso casos[] = {
      {"largado fecha", [](int a, int, auto&) { Descritor d(a); }, false, true},
      {"movido para outro, fica aberto com ele",
       [](int a, int, auto& fica) {
         Descritor d(a);
         fica.emplace(std::move(d));
         EXPECT_EQ(d.descritor(), -1);
         EXPECT_EQ(fica->descritor(), a);
       },
       true, true},
      {"atribuição fecha o que havia",
       [](int a, int b, auto& fica) {
         fica.emplace(a);
         Descritor outro(b);
         *fica = std::move(outro);
         EXPECT_EQ(fica->descritor(), b);
       },
       false, true},
      {"atribuição a si mesmo mantém",
       [](int a, int, auto& fica) {
         fica.emplace(a);
         Descritor& mesmo = *fica;
         *fica = std::move(mesmo);
         EXPECT_EQ(fica->descritor(), a);
       },
       true, true},
      {"vazio não fecha nada", [](int, int, auto&) { Descritor d; EXPECT_EQ(d.descritor(), -1); }, true, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    std::optional<Descritor> fica;
    caso.passos(fds[0], fds[1], fica);
    EXPECT_EQ(aberto(fds[0]), caso.aAberto);
    EXPECT_EQ(aberto(fds[1]), caso.bAberto);
    fica.reset();
    for (int fd : fds) {
      if (aberto(fd)) ::close(fd);
    }
  }
}

}  // namespace
}  // namespace qrv
