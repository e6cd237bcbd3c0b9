#include "android/conectar.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/provisionar.h"
#include "base/fios.h"
#include "base/tcp.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

constexpr const char* kPareando = "Pareando com a TV pela depuração sem fio...";
constexpr const char* kPareado = "Pareado. Procurando a porta da depuração sem fio...";
constexpr const char* kPareamentoRecusado =
    "a TV não aceitou o pareamento (%s). Confira o código e a porta da tela \"Parear com código\" da TV, que "
    "mudam a cada vez que ela é aberta";
constexpr const char* kPareouSemPorta =
    "pareou, mas não achei a porta da depuração sem fio. Na TV, na tela Depuração sem fio, veja \"Endereço IP e "
    "porta\" e confira se a depuração sem fio continua ligada";
constexpr const char* kConexaoRecusada =
    "a TV não aceitou a conexão. Ligue a depuração na TV (veja o passo a passo). Nas Google TV mais novas (TCL e "
    "outras): ligue a Depuração sem fio, escreva aqui a porta e o código da janela de parear (veja \"Onde vejo a "
    "porta e o código\")";

// The scan's bounded queue: the producer waits while it is full, workers while it is empty.
class FilaDePortas {
 public:
  explicit FilaDePortas(size_t capacidade) : capacidade_(capacidade) {}

  void por(int porta) {
    std::unique_lock trava(mu_);
    cabe_.wait(trava, [&] { return portas_.size() < capacidade_; });
    portas_.push_back(porta);
    tem_.notify_one();
  }
  void fechar() {
    std::lock_guard trava(mu_);
    fechada_ = true;
    tem_.notify_all();
  }
  // False once the queue is closed and empty.
  bool tirar(int& porta) {
    std::unique_lock trava(mu_);
    tem_.wait(trava, [&] { return !portas_.empty() || fechada_; });
    if (portas_.empty()) return false;
    porta = portas_.front();
    portas_.pop_front();
    cabe_.notify_one();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cabe_, tem_;
  std::deque<int> portas_;
  size_t capacidade_;
  bool fechada_ = false;
};

std::optional<std::string> primeiraQueConecta(const std::string& adb, const std::string& endereco,
                                              const std::vector<std::string>& portas, const std::string& pular,
                                              std::chrono::milliseconds limite) {
  for (const auto& porta : portas) {
    if (!pular.empty() && porta == pular) continue;
    std::string alvo = endereco + ":" + porta;
    if (tentarConectar(adb, alvo, limite)) return alvo;
  }
  return std::nullopt;
}

}  // namespace

bool tentarConectar(const std::string& adb, const std::string& alvo, std::chrono::milliseconds limite) {
  return conectou(rodarAdb(adb, argsConectar(alvo), limite));
}

std::vector<std::string> portasPorMdns(const std::string& adb, const std::string& endereco) {
  return portasDoMdns(rodarAdb(adb, argsServicosMdns()), endereco);
}

std::vector<std::string> portasAbertas(const std::string& endereco, int primeira, int ultima,
                                       std::chrono::milliseconds limite) {
  std::mutex mu;
  std::vector<std::string> abertas;
  FilaDePortas fila(kFilaDaBusca);
  auto trabalhar = [&] {
    int porta = 0;
    while (fila.tirar(porta)) {
      if (tcp::conectar(endereco, porta, limite)) {
        std::lock_guard trava(mu);
        abertas.push_back(std::to_string(porta));
      }
    }
  };
  std::vector<FioUnido> trabalhadores;
  trabalhadores.reserve(kTrabalhadoresDaBusca);
  for (int i = 0; i < kTrabalhadoresDaBusca; ++i) {
    try {
      trabalhadores.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      // Out of threads: the ones already running share the queue; with none, this one probes.
      break;
    }
  }
  if (trabalhadores.empty()) {
    for (int porta = primeira; porta <= ultima; ++porta) {
      if (tcp::conectar(endereco, porta, limite)) abertas.push_back(std::to_string(porta));
    }
    return abertas;
  }
  for (int porta = primeira; porta <= ultima; ++porta) fila.por(porta);
  fila.fechar();
  trabalhadores.clear();
  return abertas;
}

Resultado<std::string> conectarAndroid(const std::string& adb, const std::string& endereco,
                                       const std::string& portaDePareamento, const std::string& codigo,
                                       const Relatar& relatar, const Tempos& tempos) {
  std::string classico = endereco + ":" + std::to_string(kPortaClassica);
  if (tentarConectar(adb, classico, tempos.Conexao)) return classico;

  bool pareado = !portaDePareamento.empty() && !codigo.empty();
  if (pareado) {
    relatar(kPareando);
    std::string resposta = rodarAdb(adb, argsParear(endereco + ":" + portaDePareamento, codigo));
    if (!pareou(resposta)) return falha(formatar(kPareamentoRecusado, ultimaLinha(resposta).c_str()));
    relatar(kPareado);
  }

  auto prazo = std::chrono::steady_clock::now() + tempos.JanelaDoMdns;
  while (true) {
    auto alvo = primeiraQueConecta(adb, endereco, portasPorMdns(adb, endereco), {}, tempos.Conexao);
    if (alvo) return *alvo;
    if (!pareado || std::chrono::steady_clock::now() >= prazo) break;
    std::this_thread::sleep_for(tempos.PausaDoMdns);
  }

  auto abertas = portasAbertas(endereco, kPrimeiraPortaDaBusca, kUltimaPortaDaBusca, tempos.Sonda);
  // The pairing service answers on its own port, but it is no debug port.
  auto alvo = primeiraQueConecta(adb, endereco, abertas, portaDePareamento, tempos.Conexao);
  if (alvo) return *alvo;
  return falha(pareado ? kPareouSemPorta : kConexaoRecusada);
}

}  // namespace qrv::android
