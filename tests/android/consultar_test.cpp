// Looking at a set with no one at it, against the fake adb: only a set that takes this computer
// without asking is read, and each set is left connected or not as it was found.
#include "android/consultar.h"

#include "tests/android/ambiente.h"

using namespace qrv;
using namespace qrv::teste;

namespace {

// Adds nothing to the shared fixture; it exists so that these tests run under a suite name of
// their own.
class Consultar : public ComAdbFalso {};

// Each row writes a scenario, may connect beforehand, runs one look, then compares the outcome,
// the serial, the app versions and the exact commands that look added to the log.
TEST_F(Consultar, SoATVQueJaConfiaEhLidaEFicaComoEstava) {
  const std::string tv = "-s 127.0.0.61:5555 ";
  struct Caso {
    const char* nome;
    std::string cenario;
    bool jaConectada;      // adb holds a transport for the set before the look
    bool conectar;         // the look may connect
    std::string esperada;  // the serial the store knows; empty: none
    android::Atendeu desfecho;
    // The serial the look reports. It is filled in even when it differs from the expected one: the
    // row expecting 9Z9Z9Z still gets 1A2B3C back.
    std::string serie;
    std::vector<std::string> apps;  // "key version"
    std::vector<std::string> comandos;
  };
  // Only the tv package is on the set, so a full read asks about both apps but reports just "tv
  // 3.2.1".
  const std::string pacotes = "pacote br.com.bravelume.tv = 321 3.2.1\nserie 127.0.0.61:5555 = 1A2B3C\n";
  // The commands of a complete read, in order. The serial comes first, so a set that turns out to
  // be another one is dropped before any package is asked about.
  const std::vector<std::string> leitura = {
      tv + "shell getprop ro.serialno", tv + "shell pm path br.com.bravelume.tv && dumpsys package br.com.bravelume.tv",
      tv + "shell pm path br.com.bravelume.fila && dumpsys package br.com.bravelume.fila"};
  // Takes the first list by value and appends to that copy, so `leitura` stays intact for the
  // other rows and calls can be nested.
  auto com = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The first get-state tells a transport adb already holds from none. A disconnect is expected
  // exactly in the rows where the look sent its own connect, even when nothing answered it.
  const Caso casos[] = {
      {"a set that trusts this computer: connected, read, disconnected",
       "aparelho 127.0.0.61:5555 = autoriza\n" + pacotes, false, true, "", android::Atendeu::Vista, "1A2B3C", {"tv 3.2.1"},
       com(com({tv + "get-state", "connect 127.0.0.61:5555", tv + "get-state"}, leitura), {"disconnect 127.0.0.61:5555"})},
      {"a ready transport adb holds: read, kept",
       "aparelho 127.0.0.61:5555 = autoriza\n" + pacotes, true, true, "1A2B3C", android::Atendeu::Vista, "1A2B3C", {"tv 3.2.1"},
       com({tv + "get-state"}, leitura)},
      {"a set that asks: disconnected at once, nothing read",
       "aparelho 127.0.0.61:5555 = pergunta\nusuario 127.0.0.61:5555 = ignora\n" + pacotes, false, true, "",
       android::Atendeu::Recusou, "", {}, {tv + "get-state", "connect 127.0.0.61:5555", tv + "get-state",
       "disconnect 127.0.0.61:5555"}},
      {"nothing at the address", pacotes, false, true, "", android::Atendeu::Fora, "", {},
       {tv + "get-state", "connect 127.0.0.61:5555", "disconnect 127.0.0.61:5555"}},
      {"a transport waiting for the user (an install's): left alone",
       "aparelho 127.0.0.61:5555 = pergunta\nusuario 127.0.0.61:5555 = ignora\n" + pacotes, true, true, "",
       android::Atendeu::Ocupada, "", {}, {tv + "get-state"}},
      {"another set at the remembered address: no app read",
       "aparelho 127.0.0.61:5555 = autoriza\n" + pacotes, false, true, "9Z9Z9Z", android::Atendeu::OutraTV, "1A2B3C", {},
       {tv + "get-state", "connect 127.0.0.61:5555", tv + "get-state", tv + "shell getprop ro.serialno",
        "disconnect 127.0.0.61:5555"}},
      {"the end of an install with no transport at 5555: no connect",
       "aparelho 127.0.0.61:5555 = autoriza\n" + pacotes, false, false, "", android::Atendeu::Fora, "", {}, {tv + "get-state"}},
  };
  // The order matters: the package queries in `leitura` are expected as tv, then fila.
  const std::vector<portal::appDaTV> apps = {app("tv", "Quorvanos na TV", "br.com.bravelume.tv", 321, "3.2.1", ""),
                                             app("fila", "Quorvanos Fila", "br.com.bravelume.fila", 203, "2.0.3", "")};
  for (const auto& caso : casos) {
    cenario(caso.cenario);
    // Done before the log is measured, so nothing this setup logs counts as a command of the look.
    if (caso.jaConectada) conectar("127.0.0.61:5555");
    // The log is not cleared between rows, so its length here marks where this row's commands
    // begin.
    const size_t antes = registro().size();
    auto consulta = android::consultarAndroid(adb(), "127.0.0.61", apps, caso.esperada, caso.conectar, temposDeTeste());

    EXPECT_EQ(consulta.Desfecho, caso.desfecho) << caso.nome;
    EXPECT_EQ(consulta.Vista.Serie, caso.serie) << caso.nome;
    std::vector<std::string> vistos;
    for (const auto& a : consulta.Vista.Apps) vistos.push_back(a.Chave + " " + a.Versao);
    EXPECT_EQ(vistos, caso.apps) << caso.nome;
    auto todos = registro();
    // Equality on the tail of the log, not a search: one extra command, or two swapped, fails the
    // row.
    EXPECT_EQ(std::vector<std::string>(todos.begin() + static_cast<long>(antes), todos.end()), caso.comandos)
        << caso.nome;
    // No look leaves the set asked once more.
    for (const auto& linha : todos) {
      EXPECT_EQ(linha.find("pair"), std::string::npos) << caso.nome;
    }
  }
}

}  // namespace
