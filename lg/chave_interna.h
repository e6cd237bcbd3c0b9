/*
 * Owns one libssh key and frees it at scope end.
 */
#pragma once

#include <libssh/libssh.h>

#include "lg/chave.h"

namespace qrv::lg {

struct ChaveAberta {
  ssh_key chave = nullptr;
  ~ChaveAberta() { ssh_key_free(chave); }
};

}  // namespace qrv::lg
