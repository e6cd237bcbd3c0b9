#include "portal/baixar.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

#include "base/arquivo.h"
#include "base/http.h"
#include "base/progresso.h"
#include "base/texto.h"
#include "base/textos_do_sistema.h"
#include "base/trava.h"
#include "portal/portal.h"

namespace qrv::portal {

namespace {

// Said without the address: the user can do nothing with it, and it read like the set's fault.
constexpr const char* kSemInternet = "não consegui falar com o portal: confira se este computador está na internet e tente de novo";
constexpr const char* kNaoEsperado = "o arquivo baixado de %s não é o esperado";
constexpr const char* kGrandeDemais = "o arquivo baixado de %s é grande demais";

namespace fs = std::filesystem;

// The file is our own temporary one: its path means nothing to the user, the cause does.
Erro erroDoArquivo() { return Erro{explicarErroDoSistema()}; }

// One mutex per destination, alive while someone holds or waits for it. Turns within the process
// are taken before connecting, so a waiting download holds no idle connection open.
std::shared_ptr<std::mutex> travaDoDestino(const fs::path& destino) {
  static std::mutex registro;
  static std::map<std::string, std::weak_ptr<std::mutex>> travas;
  std::error_code erro;
  fs::path absoluto = fs::absolute(destino, erro);
  std::string chave = (erro ? destino : absoluto).lexically_normal().string();

  std::lock_guard trava(registro);
  std::erase_if(travas, [](const auto& par) { return par.second.expired(); });
  auto& fraca = travas[chave];
  auto forte = fraca.lock();
  if (!forte) {
    forte = std::make_shared<std::mutex>();
    fraca = forte;
  }
  return forte;
}

// mkdir -p with rwxr-xr-x. Failures are left for the file creation to report.
void criarPastas(const fs::path& pasta) {
  fs::path atual;
  for (const auto& parte : pasta) {
    atual /= parte;
    ::mkdir(atual.c_str(), 0755);
  }
}

// Opens the temporary file under an exclusive lock and empties it. Another process may hold the
// lock and rename or delete the file before we get it; then the locked file is no longer the one
// at the path, and we open again.
Resultado<TravaDeArquivo> abrirTemporario(const fs::path& temporario) {
  for (;;) {
    auto arquivo = TravaDeArquivo::esperar(temporario, 0666);
    if (!arquivo) return std::unexpected(arquivo.error());
    if (!arquivo->aindaNoCaminho()) continue;
    struct stat aberto {};
    // Only a leftover needs emptying: ext4 flushes a file truncated to zero when it is closed,
    // which would cost a large download a pause at the end.
    if (::fstat(arquivo->descritor(), &aberto) == 0 && aberto.st_size > 0 &&
        ::ftruncate(arquivo->descritor(), 0) != 0) {
      return std::unexpected(erroDoArquivo());
    }
    return arquivo;
  }
}

// A shorter file leaves the missing bytes as zero, so it can only match a signature that ends in
// zero bytes.
bool comecaCom(int fd, std::string_view assinatura) {
  std::string inicio(assinatura.size(), '\0');
  size_t lido = 0;
  while (lido < inicio.size()) {
    ssize_t n = ::pread(fd, inicio.data() + lido, inicio.size() - lido, static_cast<off_t>(lido));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lido += static_cast<size_t>(n);
  }
  return inicio == assinatura;
}

}  // namespace

fs::path arquivoParcial(const fs::path& destino) {
  fs::path parcial = destino;
  parcial += ".baixando";
  return parcial;
}

Resultado<> baixar(const std::string& endereco, const fs::path& destino, std::string_view assinatura,
                   std::chrono::milliseconds limite, std::uint64_t teto, const Acompanhamento* acompanhamento) {
  auto trava = travaDoDestino(destino);
  std::lock_guard vez(*trava);

  fs::path temporario = arquivoParcial(destino);
  std::optional<TravaDeArquivo> arquivo;  // opened only once the answer is known to be 200
  std::uint64_t recebido = 0;
  bool grandeDemais = false;

  http::Fluxo fluxo{
      .inicio = [&](long status) -> Resultado<> {
        if (status != 200) return falha(respondeu(endereco, status));
        criarPastas(destino.parent_path());
        auto aberto = abrirTemporario(temporario);
        if (!aberto) return std::unexpected(aberto.error());
        arquivo = std::move(*aberto);
        return {};
      },
      .pedaco = [&](std::string_view pedaco) -> Resultado<> {
        recebido += pedaco.size();
        if (recebido > teto) {
          grandeDemais = true;
          return falha(formatar(kGrandeDemais, endereco.c_str()));
        }
        if (!escreverTudo(arquivo->descritor(), pedaco)) return std::unexpected(erroDoArquivo());
        return {};
      },
  };
  bool houveResposta = false;
  http::Pedido pedido;
  pedido.Endereco = endereco;
  pedido.Limite = limite;
  if (acompanhamento) {
    pedido.Progresso = acompanhamento->progresso;
    pedido.Parar = acompanhamento->parar;
  } else {
    pedido.Progresso = progresso::daTransferencia();
  }
  auto copia = http::obterEmFluxo(pedido, fluxo, &houveResposta);
  if (!copia) {
    if (grandeDemais) ::unlink(temporario.c_str());
    if (!houveResposta) return falha(kSemInternet);
    return std::unexpected(copia.error());
  }

  // The file lock is held until after the rename, so that no other process empties the file
  // between our check and our rename.
  if (!assinatura.empty() && !comecaCom(arquivo->descritor(), assinatura)) {
    ::unlink(temporario.c_str());
    return falha(formatar(kNaoEsperado, endereco.c_str()));
  }
  if (::rename(temporario.c_str(), destino.c_str()) != 0) return std::unexpected(erroDoArquivo());
  return {};
}

}  // namespace qrv::portal
