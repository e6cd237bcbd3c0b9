#pragma once

#include <filesystem>

#include "base/erro.h"

// The two units trading places, and back.
namespace qrv::update {

// Where the old unit went, and whether it can be traded back in one step.
struct Guardado {
  std::filesystem::path caminho;
  bool trocaAtomica;
};

// Puts the new unit (already on the disk) in the old one's place and keeps the old one as
// "<unit>.velho". With an exchange some unit stands at the place at every moment; without one (a
// file system that cannot exchange) there is a moment between two renames, and a program started
// from the ".velho" after a cut there puts itself back. The folders' entries are flushed to the
// disk before it returns, so a power cut after it finds the new unit in place.
Resultado<Guardado> porNoLugar(const std::filesystem::path& unidade, const std::filesystem::path& nova);

// Puts the saved unit back in its place, and only once it stands there removes the refused one.
// False when the saved unit could not come back; the unit then stays as it was.
bool devolver(const std::filesystem::path& unidade, const Guardado& guardado);

}  // namespace qrv::update
