// The fakes' own rules: their options are read strictly, what they cannot honour is refused, and
// a server that cannot serve fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/fakes/aparelho.h"
#include "tests/fakes/servir.h"

namespace qrv::fakes {
namespace {

TEST(LerPerfil, NumerosSoInteirosEDentroDaFaixa) {
  struct Caso {
    const char* texto;
    bool aceito;
    int ficha;
    std::vector<int> portas;
  };
  const Caso casos[] = {
      {"roku@127.0.0.124,ficha=403", true, 403, {}},
      {"roku@127.0.0.124,ficha=0", true, 0, {}},
      {"portas@127.0.0.124,portas=3000+9922", true, 200, {3000, 9922}},
      {"portas@127.0.0.124,portas=65535", true, 200, {65535}},
      {"roku@127.0.0.124,ficha=", false, 0, {}},
      {"roku@127.0.0.124,ficha=abc", false, 0, {}},
      {"roku@127.0.0.124,ficha=40x", false, 0, {}},
      {"roku@127.0.0.124,ficha= 403", false, 0, {}},
      {"roku@127.0.0.124,ficha=-1", false, 0, {}},
      {"roku@127.0.0.124,ficha=42", false, 0, {}},
      {"roku@127.0.0.124,ficha=600", false, 0, {}},
      {"roku@127.0.0.124,ficha=99999999999999999999", false, 0, {}},
      {"portas@127.0.0.124,portas=80+x", false, 0, {}},
      {"portas@127.0.0.124,portas=8o", false, 0, {}},
      {"portas@127.0.0.124,portas=0", false, 0, {}},
      {"portas@127.0.0.124,portas=65536", false, 0, {}},
      {"portas@127.0.0.124,portas=", false, 0, {}},
      {"portas@127.0.0.124,portas=80+", false, 0, {}},
      {"portas@127.0.0.124,portas=+80", false, 0, {}},
  };
  for (const Caso& caso : casos) {
    auto perfil = lerPerfil(caso.texto);
    ASSERT_EQ(perfil.has_value(), caso.aceito) << caso.texto;
    if (!perfil) continue;
    EXPECT_EQ(perfil->StatusDaFicha, caso.ficha) << caso.texto;
    EXPECT_EQ(perfil->PortasExtras, caso.portas) << caso.texto;
  }
}

TEST(CriarAparelho, SemPortasSoOndeDaParaCumprir) {
  struct Caso {
    const char* texto;
    const char* recusa;  // part of the refusal, or nullptr when the device starts
  };
  const Caso casos[] = {
      {"roku@127.0.0.125,sem-portas", "8060"},
      {"android@127.0.0.125,sem-portas", "8008"},
      {"portas@127.0.0.125,sem-portas,portas=3000", "portas"},
      {"lg@127.0.0.125,sem-portas,pronta,sem-ssdp", "9922 or 5555"},
      {"firetv@127.0.0.125,sem-portas,pronta,sem-ssdp", "9922 or 5555"},
      {"lg@127.0.0.125,sem-portas,sem-ssdp", nullptr},
      {"samsung@127.0.0.125,sem-portas,sem-ssdp", nullptr},
  };
  for (const Caso& caso : casos) {
    if (!caso.recusa) {
      EXPECT_NO_THROW(criarAparelho(caso.texto)) << caso.texto;
      continue;
    }
    try {
      criarAparelho(caso.texto);
      ADD_FAILURE() << caso.texto << ": started although it cannot be found by SSDP alone";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(caso.recusa), std::string::npos) << caso.texto << ": " << e.what();
    }
  }
}

// Stands for a bound cpp-httplib server whose loop ends at once, as when its socket is gone.
// cpp-httplib raises its flag for an instant even then; a caller that happens to look in that
// instant sees a server that served, so the stand-in leaves the flag down to keep the test from
// depending on the scheduler.
struct ServidorQueNaoServe {
  std::atomic<bool> rodando{false};
  void listen_after_bind() {}
  bool is_running() const { return rodando; }
};

TEST(ServirEmLinha, ServidorQueNaoServeFalhaEmVezDeEsperar) {
  ServidorQueNaoServe servidor;
  std::thread linha;
  EXPECT_THROW(servirEmLinha(servidor, linha, "não serviu"), std::runtime_error);
  EXPECT_FALSE(linha.joinable()) << "the thread is joined before the failure is reported";
}

}  // namespace
}  // namespace qrv::fakes
