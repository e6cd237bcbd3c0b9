#include "android/conectar.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "android/comandos.h"
#include "android/leitura.h"
#include "android/rodar.h"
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
    "pareou, mas não achei a porta da depuração sem fio. Na TV, deixe aberta a tela Depuração sem fio, com ela "
    "ligada, e tente de novo: o pareamento já está feito e não precisa de novo código";
constexpr const char* kNadaRespondeu = "nada respondeu em %s: confira o IP e se a TV está ligada";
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

Resultado<std::optional<std::string>> primeiraQueConecta(const std::string& adb, const std::string& endereco,
                                                         const std::vector<std::string>& portas,
                                                         const std::string& pular, const Tempos& tempos,
                                                         bool* pronta) {
  for (const auto& porta : portas) {
    if (!pular.empty() && porta == pular) continue;
    std::string alvo = endereco + ":" + porta;
    auto conectada = tentarConectar(adb, alvo, tempos, pronta);
    if (!conectada) return std::unexpected(conectada.error());
    if (*conectada) return std::optional<std::string>(alvo);
  }
  return std::optional<std::string>();
}

// A connect judged by its answer; a run killed at its limit connected nothing.
bool conectouAgora(const Resultado<std::string>& resposta) { return resposta && conectou(*resposta); }

Resultado<> desconectar(const std::string& adb, const std::string& alvo, const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdDesconectar(alvo), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  return {};
}

// The last line of `pair`'s answer without adb's prompt for the code, which shares the line with
// the answer when the code comes on standard input.
std::string semPedidoDoCodigo(std::string_view resposta) {
  constexpr std::string_view kPedido = "Enter pairing code: ";
  std::string linha = ultimaLinha(resposta);
  if (linha.starts_with(kPedido)) linha.erase(0, kPedido.size());
  return linha;
}

bool nadaRespondeu(const std::string& endereco, const Tempos& tempos) {
  auto sonda = tcp::conectar(endereco, kPortaClassica, tempos.Sonda);
  return !sonda && sonda.error().texto != erroDoSistema(ECONNREFUSED);
}

}  // namespace

Resultado<bool> conectarDeNovo(const std::string& adb, const std::string& alvo, const Tempos& tempos) {
  if (auto solta = desconectar(adb, alvo, tempos); !solta) return std::unexpected(solta.error());
  if (conectouAgora(rodarAdb(adb, cmdConectar(alvo), tempos))) return true;
  if (auto solta = desconectar(adb, alvo, tempos); !solta) return std::unexpected(solta.error());
  return false;
}

Resultado<bool> tentarConectar(const std::string& adb, const std::string& alvo, const Tempos& tempos, bool* pronta) {
  if (pronta) *pronta = false;
  auto resposta = rodarAdb(adb, cmdConectar(alvo), tempos);
  if (resposta && jaConectado(*resposta)) {
    // A transport from an earlier run counts only when it is ready. Unauthorized, it is a dialog
    // the user dismissed, which the set never shows again on that transport; offline, it is the
    // half-open one a connect killed at its limit leaves behind. Dropped and made anew, the set
    // asks again, or the dead service fails as it should.
    auto estado = rodarAdb(adb, cmdEstado(alvo), tempos);
    if (!estado) return std::unexpected(estado.error());
    if (estadoDaTV(*estado) == Estado::Pronta) {
      if (pronta) *pronta = true;
      return true;
    }
    return conectarDeNovo(adb, alvo, tempos);
  }
  if (conectouAgora(resposta)) return true;
  // adb registers a TCP transport before its own handshake wait and keeps it when killed; left
  // there, the next run would be told "already connected" to a service that is not adb.
  if (auto solta = desconectar(adb, alvo, tempos); !solta) return std::unexpected(solta.error());
  return false;
}

Resultado<std::vector<std::string>> portasPorMdns(const std::string& adb, const std::string& endereco,
                                                  const Tempos& tempos) {
  auto resposta = rodarAdb(adb, cmdServicosMdns(), tempos);
  if (!resposta) return std::unexpected(resposta.error());
  return portasDoMdns(*resposta, endereco);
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
                                       const Relatar& relatar, const Tempos& tempos, bool* pronta) {
  std::string classico = endereco + ":" + std::to_string(kPortaClassica);
  auto naClassica = tentarConectar(adb, classico, tempos, pronta);
  if (!naClassica) return std::unexpected(naClassica.error());
  if (*naClassica) return classico;

  // Whether the user gave what pairing needs; the pairing itself is tried only now.
  const bool comPareamento = !portaDePareamento.empty() && !codigo.empty();
  if (comPareamento) {
    relatar(kPareando);
    auto resposta = rodarAdb(adb, cmdParear(endereco + ":" + portaDePareamento, codigo), tempos);
    if (!resposta) return std::unexpected(resposta.error());
    if (!pareou(*resposta)) return falha(formatar(kPareamentoRecusado, semPedidoDoCodigo(*resposta).c_str()));
    relatar(kPareado);
  }

  auto prazo = std::chrono::steady_clock::now() + tempos.JanelaDoMdns;
  while (true) {
    auto anunciadas = portasPorMdns(adb, endereco, tempos);
    if (!anunciadas) return std::unexpected(anunciadas.error());
    auto alvo = primeiraQueConecta(adb, endereco, *anunciadas, {}, tempos, pronta);
    if (!alvo) return std::unexpected(alvo.error());
    if (*alvo) return **alvo;
    if (!comPareamento || std::chrono::steady_clock::now() >= prazo) break;
    std::this_thread::sleep_for(tempos.PausaDoMdns);
  }

  auto abertas = portasAbertas(endereco, kPrimeiraPortaDaBusca, kUltimaPortaDaBusca, tempos.Sonda);
  // The pairing service answers on its own port, but it is no debug port.
  auto alvo = primeiraQueConecta(adb, endereco, abertas, portaDePareamento, tempos, pronta);
  if (!alvo) return std::unexpected(alvo.error());
  if (*alvo) return **alvo;
  if (comPareamento) return falha(kPareouSemPorta);
  // A set that is on refuses a closed port at once; silence there, with no port open in the
  // scan, is an address where nothing is on.
  if (abertas.empty() && nadaRespondeu(endereco, tempos)) return falha(formatar(kNadaRespondeu, endereco.c_str()));
  return falha(kConexaoRecusada);
}

}  // namespace qrv::android
