#include "shell/instancia.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "apoio.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qrv::shell::instanciaQueResponde;
using qrv::shell::registrarInstancia;

namespace {

constexpr const char* kSegredo = "0123456789abcdef0123456789abcdef";

// A run's page, and 404 for every other path, as the program's router answers.
struct PaginaFalsa {
  httplib::Server servidor;
  int porta = 0;
  std::thread fio;
  PaginaFalsa() {
    servidor.Get(".*", [](const httplib::Request& pedido, httplib::Response& resposta) {
      if (pedido.path == std::string("/") + kSegredo + "/") resposta.set_content("<html></html>", "text/html");
      else resposta.status = 404;
    });
    porta = servidor.bind_to_any_port("127.0.0.1");
    fio = std::thread([this] { servidor.listen_after_bind(); });
    qrv::teste::esperarAte([this] { return servidor.is_running(); });
  }
  ~PaginaFalsa() {
    servidor.stop();
    fio.join();
  }
};

TEST(Instancia, RegistroSoDoUsuarioEResposta) {
  PaginaFalsa pagina;
  const std::string base = "http://127.0.0.1:" + std::to_string(pagina.porta);
  const std::string endereco = base + "/" + kSegredo + "/";
  // A port that refuses: bound and closed again, never listened on.
  int fechada = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    socklen_t tamanho = sizeof local;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &tamanho), 0);
    fechada = ntohs(local.sin_port);
    ::close(fd);
  }
  struct Caso {
    const char* nome;
    std::optional<std::string> registrado;  // nothing: no file
    std::optional<std::string> esperado;
  } casos[] = {
      {"sem arquivo", std::nullopt, std::nullopt},
      {"a página responde", endereco, endereco},
      {"outro segredo", base + "/fedcba9876543210fedcba9876543210/", std::nullopt},
      {"sobra de uma execução que acabou", "http://127.0.0.1:" + std::to_string(fechada) + "/" + kSegredo + "/",
       std::nullopt},
      // The fake would answer these; nothing but the loopback page address is asked.
      {"outro nome do computador", "http://localhost:" + std::to_string(pagina.porta) + "/" + kSegredo + "/",
       std::nullopt},
      {"caminho a mais", endereco + "api/fechar", std::nullopt},
      {"vazio", "", std::nullopt},
  };
  for (const auto& caso : casos) {
    qrv::teste::PastaTemporaria pasta;
    if (caso.registrado) {
      registrarInstancia(*caso.registrado, pasta.caminho());
      struct stat info {};
      ASSERT_EQ(::stat((pasta.caminho() / qrv::shell::kArquivoDaInstancia).c_str(), &info), 0) << caso.nome;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << caso.nome << ": the address holds the page's secret";
      EXPECT_EQ(qrv::teste::lerArquivo(pasta.caminho() / qrv::shell::kArquivoDaInstancia), *caso.registrado + "\n");
    }
    EXPECT_EQ(instanciaQueResponde(pasta.caminho(), 5s), caso.esperado) << caso.nome;
  }
}

// The file is in the user's folder and anything may have been put there; reading it must not take
// the whole of a file that holds no address.
TEST(Instancia, ArquivoEnormeSemLinhaNaoELidoInteiro) {
  qrv::teste::PastaTemporaria pasta;
  const auto arquivo = pasta.caminho() / qrv::shell::kArquivoDaInstancia;
  { std::ofstream criar(arquivo); }
  // Sparse: no disk is used, but a reader of the whole line would need 16 GiB of memory.
  std::filesystem::resize_file(arquivo, std::uintmax_t{16} << 30);
  EXPECT_EQ(instanciaQueResponde(pasta.caminho(), 5s), std::nullopt);
}

}  // namespace
