#pragma once

#include <string>

namespace qrv::fakes {

// A socket of the given type (SOCK_STREAM, SOCK_DGRAM), close-on-exec, with SO_REUSEADDR, bound
// to the address and port. Throws std::runtime_error naming them when that fails.
int abrirSoquete(int tipo, const std::string& endereco, int porta);

}  // namespace qrv::fakes
