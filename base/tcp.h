#pragma once

#include <chrono>
#include <string>

#include "base/descritor.h"
#include "base/erro.h"

namespace qrv::tcp {

// An open socket, closed when dropped.
using Conexao = Descritor;

// Connects to an IPv4 address text and port, giving up when `limite` has passed. The error text
// is the platform's ("Connection refused", or a time-out text).
Resultado<Conexao> conectar(const std::string& endereco, int porta, std::chrono::milliseconds limite);

}  // namespace qrv::tcp
