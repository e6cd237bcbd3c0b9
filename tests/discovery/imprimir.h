#pragma once

#include <ostream>

#include "discovery/tv.h"

namespace qrv::discovery {

// Readable failure messages for records compared in tests.
inline void PrintTo(const TV& tv, std::ostream* saida) {
  *saida << "{" << tv.IP << ", nome=\"" << tv.Nome << "\", marca=\"" << tv.Marca << "\", modelo=\"" << tv.Modelo
         << "\", tipo=" << tv.Tipo << ", pronta=" << tv.Pronta << ", portas=";
  if (!tv.Portas) {
    *saida << "null";
  } else {
    *saida << "[";
    for (int p : *tv.Portas) *saida << p << " ";
    *saida << "]";
  }
  *saida << "}";
}

}  // namespace qrv::discovery
