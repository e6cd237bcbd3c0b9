// The shared download's bookkeeping: a run of requests, each an (address, version) pair taken
// from the input (text split by NUL bytes, addresses on a loopback server that answers a package
// to every path), all held at once. Equal pairs share one file; different pairs never do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "portal/baixar_compartilhado.h"
#include "escuta.h"
#include "exigir.h"

namespace {

int porta = 0;
std::filesystem::path pasta;

void servir(int ouvinte) {
  const std::string resposta = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nPKxyzw";
  while (true) {
    int c = ::accept(ouvinte, nullptr, nullptr);
    if (c < 0) continue;
    lerCabecalhoDoPedido(c);
    (void)::send(c, resposta.data(), resposta.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modelo[] = "/tmp/qrv-fuzz-compartilhado-XXXXXX";
  if (!::mkdtemp(modelo)) std::abort();
  pasta = modelo;
  std::thread(servir, escutarNoLoopback(porta)).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
  std::vector<std::string> partes;
  while (partes.size() < 8) {
    size_t fim = resto.find('\0');
    partes.emplace_back(resto.substr(0, fim));
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  if (partes.size() % 2) partes.emplace_back();
  const std::string base = "http://127.0.0.1:" + std::to_string(porta) + "/";
  std::map<std::pair<std::string, std::string>, qrv::portal::PacoteEmUso> vistos;
  std::vector<qrv::portal::PacoteEmUso> seguros;
  for (size_t i = 0; i < partes.size(); i += 2) {
    const std::string endereco = base + partes[i], versao = partes[i + 1];
    auto pacote = qrv::portal::baixarCompartilhado(endereco, versao, pasta, "tv.apk", "PK");
    if (!pacote) continue;
    auto chave = std::make_pair(endereco, versao);
    for (const auto& [outra, arquivo] : vistos) {
      if (outra == chave) {
        exigir(*arquivo == **pacote);
      } else {
        exigir(*arquivo != **pacote);
      }
    }
    vistos.emplace(chave, *pacote);
    seguros.push_back(*pacote);
  }
  return 0;
}
