#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.h"

// Child processes, started from an argument list without a shell. A child inherits only
// descriptors 0, 1 and 2 (stdin from /dev/null) and the default SIGPIPE disposition.
namespace qrv::processo {

struct Saida {
  // Exit status; -1 when the child was ended by a signal (our own kill at the limit included).
  int Status = -1;
  // Standard output and standard error together, in the order the child wrote them; the first
  // 8 MiB at most.
  std::string Texto;
  // The time limit was reached and the child was killed.
  bool Esgotado = false;
};

// Runs the program and waits for it, without limit when `limite` is empty. A name without "/" is
// looked up in PATH. The only error is a program that cannot be started.
Resultado<Saida> rodar(const std::vector<std::string>& argumentos,
                       std::optional<std::chrono::milliseconds> limite = std::nullopt);

// Starts the program and returns at once. The child is not ours to wait for: it leaves no
// zombie behind, and outlives us if it wants to.
Resultado<> iniciar(const std::vector<std::string>& argumentos);

// The absolute path of a program found in PATH (or the name itself when it contains "/" and is
// executable); empty when there is none.
std::string acharPrograma(const std::string& nome);

}  // namespace qrv::processo
