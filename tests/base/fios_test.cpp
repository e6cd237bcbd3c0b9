/*
 * Checks that Fios hands work back when no thread can be made, and otherwise runs it on threads
 * that it joins.
 */
#include "base/fios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "apoio.h"

namespace {

TEST(Fios, SemThreadOTrabalhoVoltaInteiro) {
  qrv::Fios fios([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  int feito = 0;
  auto devolvido = fios.iniciarOuDevolver([&] { ++feito; });
  ASSERT_TRUE(devolvido.has_value());
  ASSERT_TRUE(static_cast<bool>(*devolvido)) << "the work must not be lost with the failed thread";
  (*devolvido)();
  EXPECT_EQ(feito, 1);
}

TEST(Fios, CadaTrabalhoRodaEOsFiosSaoJuntados) {
  std::atomic<int> feitos = 0;
  {
    qrv::Fios fios;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(fios.iniciarOuDevolver([&] { ++feitos; }).has_value());
  }
  // Leaving the block destroyed fios; the count is sure to be exact only if that waited for all
  // hundred threads.
  EXPECT_EQ(feitos, 100);
}

}  // namespace
