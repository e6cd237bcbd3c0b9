// The load client: 500 ordinary clients, each on one kept-alive connection as a browser tab
// would, alternately polling the progress of a running task and posting the keep-alive, one
// request every 500 ms. Three phases: alone; beside a client that sends its request one byte a
// second, until the server closes it; beside 1,000 connections that send nothing, until the
// server has closed them. Prints the latency percentiles of the
// ordinary clients in each phase and the server's memory before, during and after.
//
//   bench_carga HOST:PORT PREFIX ID SERVER_PID [SECONDS_PER_PHASE]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fios.h"
#include "base/plataforma.h"
#include "base/tcp.h"

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr int kClientes = 500;
constexpr int kOciosas = 1000;
constexpr auto kIntervalo = 500ms;
constexpr int kFases = 3;
// How long the slow and idle phases wait for the server to close their connections: past the
// program's own one-minute limit, and well short of anything a person would wait for.
constexpr std::chrono::seconds kLimiteDoServidor = 75s;
const char* const kNomesDasFases[kFases] = {
    "500 clientes sozinhos",
    "500 clientes + 1 cliente de um byte por segundo",
    "500 clientes + 1.000 conexões ociosas",
};

std::atomic<int> fase = 0;
std::atomic<bool> parar = false;
std::atomic<long> erros = 0;

std::string ip;
int porta = 0;

std::string memoria(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string linha, saida;
  while (std::getline(status, linha)) {
    for (const char* campo : {"VmRSS:", "RssAnon:", "Threads:"}) {
      if (linha.starts_with(campo)) {
        std::string valor = linha.substr(linha.find_first_not_of(" \t", std::string(campo).size()));
        saida += std::string(campo) + " " + valor + "  ";
      }
    }
  }
  return saida;
}

// Reads one answer (status line, headers, a Content-Length body) from a kept-alive connection.
bool lerResposta(int fd, std::string& resto) {
  while (true) {
    auto fim = resto.find("\r\n\r\n");
    if (fim != std::string::npos) {
      size_t corpo = 0;
      auto p = resto.find("Content-Length: ");
      if (p != std::string::npos && p < fim) corpo = std::stoul(resto.substr(p + 16));
      if (resto.size() >= fim + 4 + corpo) {
        bool ok = resto.starts_with("HTTP/1.1 200") || resto.starts_with("HTTP/1.1 204");
        resto.erase(0, fim + 4 + corpo);
        return ok;
      }
    }
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, 10000) <= 0) return false;
    char b[65536];
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    resto.append(b, static_cast<size_t>(n));
  }
}

void cliente(int numero, const std::string& host, const std::string& prefixo, const std::string& id,
             std::vector<std::vector<double>>& latencias) {
  const std::string andamento = "GET " + prefixo + "/api/andamento?id=" + id + " HTTP/1.1\r\nHost: " + host + "\r\nX-Qrv: 1\r\n\r\n";
  const std::string vivo =
      "POST " + prefixo + "/api/vivo HTTP/1.1\r\nHost: " + host + "\r\nX-Qrv: 1\r\nContent-Length: 2\r\n\r\n{}";
  // Spread the clients over the interval, as tabs opened at different moments would be.
  auto proximo = Relogio::now() + kIntervalo * numero / kClientes;
  qrv::tcp::Conexao conexao;  // none held while it reads -1
  std::string resto;
  for (long vez = 0; !parar; ++vez) {
    std::this_thread::sleep_until(proximo);
    proximo += kIntervalo;
    if (conexao.descritor() < 0) {
      auto c = qrv::tcp::conectar(ip, porta, 5s);
      if (!c) {
        ++erros;
        continue;
      }
      conexao = std::move(*c);
      resto.clear();
    }
    int fd = conexao.descritor();
    const std::string& pedido = vez % 2 ? vivo : andamento;
    int f = fase;
    auto antes = Relogio::now();
    bool ok = ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size()) &&
              lerResposta(fd, resto);
    double ms = std::chrono::duration<double, std::milli>(Relogio::now() - antes).count();
    if (!ok) {
      ++erros;
      conexao = {};
      continue;
    }
    if (f == fase) latencias[static_cast<size_t>(f)].push_back(ms);
  }
}

double percentil(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100 * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "uso: %s HOST:PORTA PREFIXO ID PID [SEGUNDOS]\n", argv[0]);
    return 2;
  }
  qrv::plataforma::prepararProcesso();
  std::string host = argv[1], prefixo = argv[2], id = argv[3];
  int pid = std::stoi(argv[4]);
  auto duracao = std::chrono::seconds(argc > 5 ? std::stoi(argv[5]) : 10);
  ip = host.substr(0, host.find(':'));
  porta = std::stoi(host.substr(host.find(':') + 1));

  std::printf("memória do servidor ocioso:      %s\n", memoria(pid).c_str());
  std::vector<std::vector<std::vector<double>>> latencias(kClientes, std::vector<std::vector<double>>(kFases));
  std::vector<qrv::FioUnido> clientes;
  for (int i = 0; i < kClientes; ++i) {
    clientes.emplace_back([&, i] { cliente(i, host, prefixo, id, latencias[static_cast<size_t>(i)]); });
  }
  std::this_thread::sleep_for(2s);  // every client connected and polling before measuring
  fase = 0;
  for (auto& l : latencias) l[0].clear();
  std::this_thread::sleep_for(duracao);
  std::printf("memória com 500 clientes:        %s\n", memoria(pid).c_str());

  // The slow client: a valid request, one byte a second, never silent for long. The phase lasts
  // until the server closes it, or for the longest limit a server could fairly set.
  fase = 1;
  const auto limite = std::max<std::chrono::seconds>(duracao, kLimiteDoServidor);
  auto inicioLento = Relogio::now();
  std::atomic<double> lentoFechadoEm = -1;
  {
    qrv::FioUnido lento([&] {
      auto c = qrv::tcp::conectar(ip, porta, 5s);
      if (!c) return;
      std::string pedido = "GET " + prefixo + "/api/vivo HTTP/1.1\r\nHost: " + host + "\r\n";
      std::string cabecalho = "X-Lento: ";
      cabecalho.append(40, 'x').append("\r\n");
      while (pedido.size() < 4000) pedido += cabecalho;
      for (size_t i = 0; i < pedido.size() && Relogio::now() - inicioLento < limite; ++i) {
        char b[256];
        if (::send(c->descritor(), &pedido[i], 1, MSG_NOSIGNAL) != 1 || ::recv(c->descritor(), b, sizeof b, MSG_DONTWAIT) == 0) {
          lentoFechadoEm = std::chrono::duration<double>(Relogio::now() - inicioLento).count();
          return;
        }
        std::this_thread::sleep_for(1s);
      }
    });
    std::this_thread::sleep_for(duracao);
    std::printf("memória com o cliente lento:     %s\n", memoria(pid).c_str());
  }

  // The idle connections: open them all, then watch for the server closing each.
  fase = 2;
  std::vector<qrv::tcp::Conexao> ociosas;
  for (int i = 0; i < kOciosas; ++i) {
    auto c = qrv::tcp::conectar(ip, porta, 5s);
    if (c) ociosas.push_back(std::move(*c));
  }
  auto inicioOciosas = Relogio::now();
  std::this_thread::sleep_for(std::min<std::chrono::seconds>(duracao, 5s));
  std::printf("memória com 1.000 ociosas:       %s (%zu abertas)\n", memoria(pid).c_str(), ociosas.size());
  const size_t abertas = ociosas.size();
  std::vector<pollfd> vigiadas;
  for (auto& c : ociosas) vigiadas.push_back({c.descritor(), POLLIN, 0});
  size_t fechadas = 0;
  double ultimaFechadaEm = -1;
  while (fechadas < vigiadas.size() && Relogio::now() - inicioOciosas < limite) {
    if (::poll(vigiadas.data(), vigiadas.size(), 200) <= 0) continue;
    for (auto& v : vigiadas) {
      if (v.fd < 0 || !v.revents) continue;
      char b[256];
      if (::recv(v.fd, b, sizeof b, MSG_DONTWAIT) > 0) continue;
      v.fd = -1;  // poll passes over negative descriptors
      ++fechadas;
      ultimaFechadaEm = std::chrono::duration<double>(Relogio::now() - inicioOciosas).count();
    }
  }
  while (Relogio::now() - inicioOciosas < duracao) std::this_thread::sleep_for(100ms);

  parar = true;
  clientes.clear();
  ociosas.clear();
  std::this_thread::sleep_for(5s);
  std::printf("memória 5 s depois do fim:       %s\n", memoria(pid).c_str());

  for (int f = 0; f < kFases; ++f) {
    std::vector<double> todas;
    for (auto& l : latencias) todas.insert(todas.end(), l[static_cast<size_t>(f)].begin(), l[static_cast<size_t>(f)].end());
    double p50 = percentil(todas, 50), p90 = percentil(todas, 90), p99 = percentil(todas, 99);
    double maximo = todas.empty() ? 0 : *std::max_element(todas.begin(), todas.end());
    std::printf("%-48s %6zu pedidos  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  máx %7.2f ms\n", kNomesDasFases[f],
                todas.size(), p50, p90, p99, maximo);
  }
  std::printf("erros dos clientes comuns: %ld\n", erros.load());
  if (lentoFechadoEm >= 0) {
    std::printf("cliente lento fechado pelo servidor após %.1f s\n", lentoFechadoEm.load());
  } else {
    std::printf("cliente lento NÃO fechado pelo servidor em %lld s\n", static_cast<long long>(limite.count()));
  }
  std::printf("conexões ociosas fechadas pelo servidor: %zu de %zu, a última após %.1f s\n", fechadas, abertas,
              ultimaFechadaEm);
}
