#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// macOS 15 and later deny an app the local network until the user allows it, and every
// connection then fails at once with "No route to host". Nothing says so but the error itself,
// so the installer recognises it and tells the user where to allow it.
namespace qrv::discovery {

inline constexpr const char* kAvisoRedeLocal =
    "o macOS precisa deixar o instalador usar a rede local: clique em Permitir no aviso, ou ligue Quorvanos na TV "
    "em Ajustes do Sistema > Privacidade e Segurança > Rede Local, e procure de novo";

// How the probes of one sweep ended.
struct contagemDasSondas {
  size_t Respondidas = 0;  // accepted or refused: something on the network answered
  size_t SemRota = 0;      // failed with "No route to host"
  size_t Feitas = 0;       // every probe, whatever its end
};

// Whether a failure text carries the system's "No route to host".
bool semRota(std::string_view erro);

// The warning for a sweep that met a denied network (most probes without a route), on macOS
// only; empty otherwise. `mac` is plataforma::noMac() outside tests.
std::string avisoDaBusca(const contagemDasSondas& contagem, bool mac);

// The warning to add to a failed connection's text, on macOS only; empty otherwise.
std::string avisoDoErro(std::string_view erro, bool mac);

}  // namespace qrv::discovery
