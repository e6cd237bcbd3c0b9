#include "shell/instancia.h"

#include <string_view>

#include "base/arquivo.h"
#include "base/http.h"

namespace qrv::shell {

namespace fs = std::filesystem;

namespace {

// "http://127.0.0.1:<port>/<32 lower-case hex>/" and nothing else.
bool ehEnderecoDaPagina(std::string_view e) {
  constexpr std::string_view kInicio = "http://127.0.0.1:";
  if (!e.starts_with(kInicio)) return false;
  e.remove_prefix(kInicio.size());
  size_t digitos = e.find_first_not_of("0123456789");
  if (digitos == 0 || digitos > 5 || digitos == std::string_view::npos) return false;
  e.remove_prefix(digitos);
  return e.size() == 34 && e.front() == '/' && e.back() == '/' &&
         e.substr(1, 32).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

void registrarInstancia(const std::string& endereco, const fs::path& pasta) {
  (void)substituirArquivo(pasta / kArquivoDaInstancia, endereco + "\n", 0600);
}

std::optional<std::string> instanciaQueResponde(const fs::path& pasta, std::chrono::milliseconds limite) {
  // An address is a few dozen bytes; a larger file is not one this program wrote.
  auto conteudo = lerArquivoInteiro(pasta / kArquivoDaInstancia, 4096);
  if (!conteudo || !*conteudo) return std::nullopt;
  std::string endereco = (*conteudo)->substr(0, (*conteudo)->find('\n'));
  // Only a page address of this program on the loopback is ever asked: the file is the user's,
  // but nothing read from it may point the request elsewhere.
  if (!ehEnderecoDaPagina(endereco)) return std::nullopt;
  auto resposta = http::obter({.Endereco = endereco, .Limite = limite, .Teto = 64 * 1024, .SeguirRedirecionamentos = false});
  if (!resposta || resposta->Status != 200) return std::nullopt;
  return endereco;
}

}  // namespace qrv::shell
