#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/erro.h"
#include "portal/catalogo.h"
#include "shell/pedido.h"
#include "shell/tarefas.h"

namespace qrv::shell {

// The three installers as the install job calls them.
struct Instaladores {
  std::function<Resultado<>(const std::string& ip, const std::string& porta, const std::string& codigo,
                            const std::vector<portal::appDaTV>& apps, const Relatar& relatar)>
      android;
  std::function<Resultado<>(const std::string& ip, const std::string& senha, const Relatar& relatar,
                            const portal::appDaTV& app)>
      lg;
  std::function<Resultado<>(const std::string& ip, const std::string& senha, const Relatar& relatar)> roku;
  // Whether the installer is updating itself: an install then ends at once, with that sentence.
  std::function<bool()> atualizando;
  const char* recusa = "";
  // Once per LG request, after its last app was tried: the set's renewal and its schedule.
  std::function<void(const std::string& ip, const Relatar& relatar)> lgAoFim;
};

// The install job for an accepted request and its selected apps, in catalogue order: Android
// takes every app at once, LG one call per app with an LG build (then lgAoFim once), Roku only the main app. Installs
// on one set address take turns, in the order they started: a later one says so in a progress
// line and waits; installs on different sets run side by side.
Trabalho trabalhoDeInstalacao(const pedidoDeInstalacao& pedido, std::vector<portal::appDaTV> apps,
                              Instaladores instaladores);

}  // namespace qrv::shell
