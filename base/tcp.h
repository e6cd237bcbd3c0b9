#pragma once

#include <chrono>
#include <string>

#include "base/descritor.h"
#include "base/erro.h"

namespace qrv::tcp {

// An open socket, closed when dropped.
using Conexao = Descritor;

// A new socket that child processes never inherit (adb's server outlives us and must not hold
// our ports), optionally non-blocking; -1 with errno set on failure. Darwin's socket() takes no
// such flags in its type argument, so they are set afterwards with fcntl on every system alike.
int abrirSoquete(int familia, int tipo, bool semBloqueio = false);

// Connects to a numeric address text (IPv4, or IPv6 with or without a zone) and port, giving up
// when `limite` has passed; no name is ever looked up. The error text is the platform's
// ("Connection refused", or a time-out text), or "endereço inválido: " and the address.
Resultado<Conexao> conectar(const std::string& endereco, int porta, std::chrono::milliseconds limite);

}  // namespace qrv::tcp
