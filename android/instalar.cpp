/*
 * Takes one set from no connection to its apps installed and one of them opened. Tool, server,
 * connection and permission come in that order, and an error in any of them ends the run. From
 * there on a failing app is only noted, so the ones behind it still get their turn, and the noted
 * names become the final error.
 */
#include "android/instalar.h"

#include "android/abrir.h"
#include "android/conectar.h"
#include "android/instalar_app.h"
#include "android/permissao.h"
#include "android/provisionar.h"
#include "android/servidor.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

constexpr const char* kConectando = "Conectando na TV ";
constexpr const char* kNaoInstalei = "não instalei: %s";

}  // namespace

Resultado<> instalarAndroid(const std::string& endereco, const std::string& portaDePareamento,
                            const std::string& codigo, const std::vector<portal::appDaTV>& apps,
                            const Relatar& relatar, const Tempos& tempos) {
  auto adb = garantirAdb(relatar);
  if (!adb) return std::unexpected(adb.error());
  // Each package comes while adb connects and reads the set's versions; an app the set already has
  // at the newest version gives its download up.
  std::vector<portal::Encomenda> pacotes;
  pacotes.reserve(apps.size());
  // Kept in the same order as `apps`: the install loop pairs the two by index and moves each order
  // out once.
  for (const auto& app : apps) pacotes.push_back(encomendarPacote(app));
  if (auto servidor = iniciarServidorAdb(*adb, tempos); !servidor) return servidor;
  relatar(kConectando + endereco + "...");
  bool pronta = false;
  auto serial = conectarAndroid(*adb, endereco, portaDePareamento, codigo, relatar, tempos, &pronta);
  if (!serial) return std::unexpected(serial.error());
  // A transport the connect step found ready needs no second `get-state`.
  if (!pronta) {
    if (auto permitida = esperarPermissao(*adb, *serial, relatar, tempos); !permitida) return permitida;
  }

  std::string naoInstalados;
  std::string abrir;
  for (size_t i = 0; i < apps.size(); ++i) {
    const auto& app = apps[i];
    if (auto feito = instalarUmApp(*adb, *serial, relatar, app, std::move(pacotes[i]), tempos); !feito) {
      relatar(app.Nome + ": " + feito.error().texto);
      naoInstalados += (naoInstalados.empty() ? "" : ", ") + app.Nome;
      continue;
    }
    if (!app.Dica.empty()) relatar(app.Nome + ": " + app.Dica);
    // The first app that succeeds is opened, unless the kChavePequenos one succeeds too: with A,
    // that one and C all done, `abrir` goes from A to it, and C leaves it alone.
    if (abrir.empty() || app.Chave == portal::kChavePequenos) abrir = app.Pacote;
  }
  if (!abrir.empty()) abrirNaAndroid(*adb, *serial, abrir, tempos);
  if (!naoInstalados.empty()) return falha(formatar(kNaoInstalei, naoInstalados.c_str()));
  return {};
}

}  // namespace qrv::android
