// The recorded LG host keys file, which any local program of the user could have rewritten: read
// for one address, the answer must be that address's record as the file holds it, or none.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lg/chaves_de_host.h"
#include "exigir.h"


extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modelo[] = "/tmp/qrv-fuzz-chaves-XXXXXX";
  if (!::mkdtemp(modelo)) std::abort();
  ::setenv("HOME", modelo, 1);
  ::setenv("XDG_DATA_HOME", modelo, 1);
  std::filesystem::create_directories(qrv::lg::arquivoDasChavesDeHost().parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  {
    std::ofstream arquivo(qrv::lg::arquivoDasChavesDeHost(), std::ios::binary | std::ios::trunc);
    arquivo << texto;
  }
  const std::string ip = "192.168.0.7";
  auto registrada = qrv::lg::chaveDeHostRegistrada(ip);
  if (!registrada || registrada->empty()) return 0;
  // The record is the rest of one of the file's lines that begin with the address.
  exigir(registrada->find('\n') == std::string::npos);
  exigir(texto.find(ip + " " + *registrada) != std::string::npos);
  const std::string tipo = qrv::lg::tipoDoRegistro(*registrada);
  exigir(registrada->starts_with(tipo));
  return 0;
}
