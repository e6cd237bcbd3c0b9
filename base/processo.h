#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.h"

// Child processes, started from an argument list without a shell. A child inherits only
// descriptors 0, 1 and 2 (stdin from /dev/null unless `rodar` is given a text for it) and the
// default SIGPIPE disposition.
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
// looked up in PATH. The only error is a program that cannot be started. At the limit only the
// direct child is killed: a daemon it forked (adb's server) lives on, as it is meant to.
// `ambiente` entries ("NOME=valor") replace or add to this process's environment for the child.
// `entrada`, when given, is the child's whole standard input (a secret kept out of its arguments,
// which every local user can read): at most kMaiorEntrada bytes, then end of file.
inline constexpr size_t kMaiorEntrada = 4096;
Resultado<Saida> rodar(const std::vector<std::string>& argumentos,
                       std::optional<std::chrono::milliseconds> limite = std::nullopt,
                       const std::vector<std::string>& ambiente = {},
                       const std::optional<std::string>& entrada = std::nullopt);

// A program started by `iniciar`: the process group it leads, which it and whatever it starts
// stay in unless they leave it. Owns nothing; copying it is free.
struct Iniciado {
  int Grupo = -1;
};

// Starts the program and returns at once. The child is not ours to wait for: it leaves no
// zombie behind, and outlives us if it wants to. Its standard output goes to the file `saidaEm`
// (created or emptied) when one is given, else nowhere.
Resultado<Iniciado> iniciar(const std::vector<std::string>& argumentos, const std::filesystem::path& saidaEm = {});

// Ends a started program at once, with what it started that is still in its group.
void terminar(const Iniciado& iniciado);

// Why a run failed, for a message: what the tool said (trimmed), else how it ended, else why it
// could not start.
std::string motivo(const Resultado<Saida>& saida);

// The absolute path of a program found in PATH (or the name itself when it contains "/" and is
// executable); empty when there is none.
std::string acharPrograma(const std::string& nome);

}  // namespace qrv::processo
