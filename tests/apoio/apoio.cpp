/*
 * Gives the tests disposable surroundings: temporary folders, a throwaway certificate authority,
 * local web servers and child processes whose output is read through a pipe. Resources are taken
 * in constructors, which throw on failure, and released by destructors. ServidorLocal and
 * Processo::esperarFim wait by polling through esperarAte. Instalador builds on the others: it
 * makes a temporary home, starts the installer as a Processo, and cuts the page's address, prefix
 * and port out of its first line.
 */
#include "apoio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/processo.h"

extern char** environ;

namespace qrv::teste {

std::string lerArquivo(const std::filesystem::path& caminho) {
  std::ifstream arquivo(caminho, std::ios::binary);
  std::stringstream conteudo;
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}

std::vector<std::string> arvore(const std::filesystem::path& pasta) {
  std::vector<std::string> nomes;
  std::error_code erro;
  for (auto it = std::filesystem::recursive_directory_iterator(pasta, erro); !erro && it != std::filesystem::recursive_directory_iterator();
       it.increment(erro)) {
    std::string nome = it->path().lexically_relative(pasta).string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be listed as a folder, without its target.
    if (it->is_symlink()) {
      nome += " -> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      nome += "/";
    }
    nomes.push_back(nome);
  }
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "qrv-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code erro;
  std::filesystem::remove_all(caminho_, erro);
}

Certificados::Certificados() {
  auto p = [&](const char* nome) { return (pasta.caminho() / nome).string(); };
  ca = p("ca.pem");
  chave = p("servidor.key");
  certificado = p("servidor.pem");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(p("ext.cnf")) << "subjectAltName=IP:127.0.0.1\n";
  auto rodar = [](std::vector<std::string> args) {
    auto r = processo::rodar(args, std::chrono::seconds(30));
    if (!r || r->Status != 0) throw std::runtime_error("openssl: " + (r ? r->Texto : r.error().texto));
  };
  // The order matters: the authority's key and certificate come first, then the server's key and
  // request, and the last command needs them to sign.
  rodar({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", ca, "-days",
         "1", "-subj", "/CN=Teste CA"});
  rodar({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", chave, "-out", p("servidor.csr"), "-subj",
         "/CN=127.0.0.1"});
  rodar({"openssl", "x509", "-req", "-in", p("servidor.csr"), "-CA", ca, "-CAkey", p("ca.key"), "-CAcreateserial",
         "-out", certificado, "-days", "1", "-extfile", p("ext.cnf")});
}

bool esperarAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < prazo) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the time is up, so a limit of zero still tests the condition once.
  return condicao();
}

ServidorLocal::ServidorLocal(const std::function<void(httplib::Server&)>& rotas, const std::string& ip)
    : http_(std::make_unique<httplib::Server>()), ip_(ip) {
  rotas(*http_);
  porta_ = http_->bind_to_any_port(ip_);
  if (porta_ <= 0) throw std::runtime_error("bind " + ip_);
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // Waiting here keeps a quick destructor from calling stop() before the server runs, when it has
  // no effect and the join could hang.
  esperarAte([this] { return http_->is_running(); });
}

ServidorLocal::~ServidorLocal() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ServidorLocal::base() const { return "http://" + ip_ + ":" + std::to_string(porta_); }

Processo::Processo(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& ambiente) {
  // The map lets ambiente replace inherited variables without duplicates. The split is at the
  // first equals sign: A=b=c gives A and b=c.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    auto igual = item.find('=');
    if (igual != std::string::npos) env[item.substr(0, igual)] = item.substr(igual + 1);
  }
  for (const auto& [k, v] : ambiente) env[k] = v;
  std::vector<std::string> textos;
  for (const auto& [k, v] : env) textos.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // The pointers aim into textos and args, so both must be complete first: growing a vector later
  // could move its strings.
  for (auto& t : textos) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argumentos;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pontas[2];
  // Close-on-exec keeps the pipe out of the child except for the copies dup2 makes on 1 and 2; a
  // stray write end would hold back the end of output.
  if (::pipe2(pontas, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, pontas[1], 1);
  posix_spawn_file_actions_adddup2(&acoes, pontas[1], 2);
  int erro = posix_spawn(&pid_, args[0].c_str(), &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  ::close(pontas[1]);
  saida_ = pontas[0];
  if (erro != 0) throw std::runtime_error("spawn " + args[0]);
}

Processo::~Processo() {
  // A status means the child was already reaped and its number may belong to another process, so
  // only an unreaped one is killed.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (saida_ >= 0) ::close(saida_);
}

std::optional<std::string> Processo::linha(std::chrono::milliseconds limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (true) {
    // Buffered lines go out before the clock is looked at, so a zero limit can still return one.
    // Output of "a\nb\nc" gives a, then b; c stays in pendente_ until its line feed comes.
    if (auto fim = pendente_.find('\n'); fim != std::string::npos) {
      std::string l = pendente_.substr(0, fim);
      pendente_.erase(0, fim + 1);
      return l;
    }
    // Rounded up: a limit of a millisecond still waits for the output once.
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return std::nullopt;
    pollfd p{saida_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(saida_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pendente_.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<int> Processo::esperarFim(std::chrono::milliseconds limite) {
  // The status is kept because a child can be reaped only once; a second waitpid would fail.
  if (status_) return status_;
  esperarAte(
      [&] {
        int bruto = 0;
        if (::waitpid(pid_, &bruto, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(bruto) ? WEXITSTATUS(bruto) : -1;
        return true;
      },
      limite);
  return status_;
}

std::string caminhoDoInstalador() {
  const char* caminho = std::getenv("QRV_BINARIO");
  return caminho ? caminho : QRV_BINARIO_PADRAO;
}

Instalador::Instalador(std::map<std::string, std::string> ambiente) {
  ambiente.try_emplace("HOME", casa_.caminho().string());
  ambiente.try_emplace("XDG_DATA_HOME", (casa_.caminho() / "dados").string());
  ambiente.try_emplace("QRV_NAVEGADOR", "nenhum");
  // Nothing in a test may reach the real portal or LG's session service, or sweep the machine's own networks, even when
  // the test is run outside the isolated namespace by mistake.
  ambiente.try_emplace("QRV_PORTAL", "http://127.0.0.1:9");
  ambiente.try_emplace("QRV_SESSAO_LG", "http://127.0.0.1:9");
  ambiente.try_emplace("QRV_REDE", "127.0.0.254/32");
  // processo_ is declared after casa_, so it is destroyed first: the installer is killed before
  // its home folder is removed.
  processo_ = std::make_unique<Processo>(std::vector<std::string>{caminhoDoInstalador()}, ambiente);
  auto l = processo_->linha();
  if (!l) throw std::runtime_error("o instalador não escreveu a linha inicial");
  linhaInicial_ = *l;
  constexpr std::string_view kInicio = "Instalador das Plataformas em TV dos Quorvanos aberto em http://";
  if (!linhaInicial_.starts_with(kInicio)) throw std::runtime_error("linha inicial inesperada: " + linhaInicial_);
  pagina_ = linhaInicial_.substr(kInicio.size() - 7);
  std::string resto = linhaInicial_.substr(kInicio.size());
  hostPorta_ = resto.substr(0, resto.find('/'));
  prefixo_ = resto.substr(hostPorta_.size(), resto.size() - hostPorta_.size() - 1);
  porta_ = std::stoi(hostPorta_.substr(hostPorta_.find(':') + 1));
}

int esperandoATrava(int descritor) {
  struct stat info {};
  if (::fstat(descritor, &info) != 0) return -1;
  // The colon and the space bound the whole number: inode 456 becomes ":456 ", which matches
  // "08:01:456 " but not "08:01:1456 ".
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int n = 0;
  for (std::string l; std::getline(locks, l);) n += l.find("->") != std::string::npos && l.find(inode) != std::string::npos;
  return n;
}

}  // namespace qrv::teste
