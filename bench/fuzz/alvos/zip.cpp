// The zip unpacker of the self-update and of the adb tool. The first byte picks the rules (every
// entry, or the adb tool's plain files below "platform-tools/"); the rest is the archive. After
// each run the promises are checked: nothing lands beside the folder, the folder is still a folder,
// no link leads out of it, the content stays within the limit, and the adb tool's rules write
// plain files only.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/zip.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLimite = 1 << 20;

fs::path caixa() {
  static fs::path pasta = [] {
    std::string modelo = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/fuzz-zip-XXXXXX");
    if (::mkdtemp(modelo.data()) == nullptr) std::abort();
    return fs::path(modelo);
  }();
  return pasta;
}

bool dentro(const fs::path& caminho, const fs::path& raiz) {
  auto r = raiz.string() + "/";
  auto c = caminho.string();
  return c == raiz.string() || c.starts_with(r);
}

bool soArquivosDoAdb(std::string_view nome, qrv::TipoDeEntrada tipo) {
  return tipo == qrv::TipoDeEntrada::Arquivo && nome.starts_with("platform-tools/") && nome.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 1) return 0;
  bool doAdb = dados[0] & 1;
  fs::path raiz = caixa();
  fs::path zip = raiz / "a.zip", destino = raiz / "novo";
  std::error_code erro;
  fs::remove_all(destino, erro);
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(dados + 1),
                                                                static_cast<std::streamsize>(tamanho - 1));
  qrv::RegrasDoZip regras{.Limite = kLimite};
  if (doAdb) regras.Pegar = soArquivosDoAdb;
  auto r = qrv::desempacotarZip(zip, destino, regras);
  if (!r && r.error().texto.empty()) __builtin_trap();

  if (fs::is_symlink(destino) || !fs::is_directory(destino)) __builtin_trap();
  for (const auto& e : fs::directory_iterator(raiz)) {
    if (e.path() != zip && e.path() != destino) __builtin_trap();
  }
  fs::path real = fs::canonical(destino);
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(destino); it != fs::recursive_directory_iterator(); ++it) {
    auto estado = it->symlink_status();
    if (fs::is_symlink(estado)) {
      if (doAdb) __builtin_trap();
      if (!dentro(fs::weakly_canonical(it->path(), erro), real) && !erro) __builtin_trap();
    } else if (fs::is_regular_file(estado)) {
      total += fs::file_size(it->path());
      if (doAdb && !it->path().lexically_relative(destino).string().starts_with("platform-tools/")) __builtin_trap();
    } else if (!fs::is_directory(estado)) {
      __builtin_trap();
    }
  }
  if (total > kLimite) __builtin_trap();
  fs::remove_all(destino, erro);
  return 0;
}
