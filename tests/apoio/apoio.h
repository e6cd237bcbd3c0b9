#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qrv::teste {

// A temporary folder, removed with its content when dropped.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

// A file's whole content; empty when it cannot be read.
std::string lerArquivo(const std::filesystem::path& caminho);

// Every entry below the folder, relative and sorted; folders end in "/", links show "-> alvo".
std::vector<std::string> arvore(const std::filesystem::path& pasta);

// Polls the condition until it holds or the time is up; answers the condition's last value.
bool esperarAte(const std::function<bool()>& condicao,
                std::chrono::milliseconds limite = std::chrono::seconds(10));

// How many takers of a flock are blocked on the file open at `descritor` (Linux's /proc/locks lists
// each with "->"): a test holding a program's lock sees the program waiting for it.
int esperandoATrava(int descritor);

// A cpp-httplib server on a loopback address and a port chosen by the system, serving on a
// thread of its own from construction until it is dropped.
class ServidorLocal {
 public:
  explicit ServidorLocal(const std::function<void(httplib::Server&)>& rotas, const std::string& ip = "127.0.0.1");
  ~ServidorLocal();
  int porta() const { return porta_; }
  std::string base() const;  // "http://ip:porta"
  httplib::Server& http() { return *http_; }

 private:
  std::unique_ptr<httplib::Server> http_;
  std::string ip_;
  int porta_ = 0;
  std::thread thread_;
};

// A throwaway certificate authority and a server certificate for 127.0.0.1 signed by it, made
// with the openssl command in a temporary folder; the paths of their PEM files.
struct Certificados {
  Certificados();
  PastaTemporaria pasta;
  std::string ca, chave, certificado;
};

// A program started with an environment of our choosing, its standard output and error read
// line by line. Killed when dropped if still running.
class Processo {
 public:
  Processo(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& ambiente);
  ~Processo();
  // The next line of output, without its line feed; nothing when the limit passes or output ends.
  std::optional<std::string> linha(std::chrono::milliseconds limite = std::chrono::seconds(10));
  // The exit status once the process has ended within the limit (-1 for a signal).
  std::optional<int> esperarFim(std::chrono::milliseconds limite);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int saida_ = -1;
  std::string pendente_;
  std::optional<int> status_;
};

// The built installer, started in a fresh home folder with no browser window, its start line
// read: the address of its page.
class Instalador {
 public:
  explicit Instalador(std::map<std::string, std::string> ambiente = {});
  const std::string& pagina() const { return pagina_; }    // http://127.0.0.1:PORT/<hex>/
  const std::string& hostPorta() const { return hostPorta_; }  // 127.0.0.1:PORT
  const std::string& prefixo() const { return prefixo_; }  // /<hex>
  int porta() const { return porta_; }
  Processo& processo() { return *processo_; }
  const std::string& linhaInicial() const { return linhaInicial_; }

 private:
  PastaTemporaria casa_;
  std::unique_ptr<Processo> processo_;
  std::string linhaInicial_, pagina_, hostPorta_, prefixo_;
  int porta_ = 0;
};

// The path of the built installer (set by the build).
std::string caminhoDoInstalador();

}  // namespace qrv::teste
