#include "roku/envio.h"

#include "base/http.h"
#include "base/progresso.h"
#include "base/texto.h"
#include "roku/controle.h"
#include "roku/digest.h"
#include "roku/formulario.h"

namespace qrv::roku {

namespace {

constexpr const char* kNaoAbriu = "a TV não abriu o instalador (porta 80): o modo desenvolvedor está ligado?";
constexpr const char* kNaoRespondeu =
    "a Roku não respondeu a tempo: confira se ela continua ligada e na mesma rede e tente de novo";
constexpr const char* kSenhaNaoConfere =
    "a senha não confere: use a senha que você criou na tela do modo desenvolvedor da TV";
constexpr const char* kPrecisaAtualizar =
    "a Roku precisa procurar atualização antes de aceitar apps: no controle, vá em Configurações > Sistema > "
    "Atualização do sistema > Verificar agora e tente de novo";
constexpr const char* kTVRespondeu = "a TV respondeu %ld";

http::Pedido pedidoAoInstalador(const std::string& ip, std::chrono::milliseconds limite) {
  http::Pedido pedido;
  pedido.Endereco = "http://" + ip + std::string(kCaminhoInstalador);
  pedido.Limite = limite;
  pedido.Teto = kTetoPagina;
  pedido.SeguirRedirecionamentos = false;
  return pedido;
}

// One upload with one button. The challenge is asked for with an empty POST: a set answers an
// unauthorised upload with 401 and may close without reading the package, and over a shop's
// shared Wi-Fi the package should cross once. A set that asks for no password gets the form
// without authorisation.
Resultado<respostaDoInstalador> enviarUmaVez(const std::string& ip, const std::string& senha,
                                             const std::filesystem::path& pacote, std::string_view botao,
                                             std::chrono::milliseconds limite) {
  http::MotivoDaFalha motivo = http::MotivoDaFalha::Nenhum;
  auto sonda = http::postar(pedidoAoInstalador(ip, limite), std::string_view(""), &motivo);
  if (!sonda) return falha(motivo == http::MotivoDaFalha::TempoEsgotado ? kNaoRespondeu : kNaoAbriu);

  http::Pedido pedido = pedidoAoInstalador(ip, limite);
  // An empty Expect keeps curl from waiting for a "100 Continue" the set's server may never send.
  pedido.Extras = {{"Expect", ""}};
  if (sonda->Status == 401) {
    pedido.Extras.emplace_back("Authorization",
                               digestRoku(sonda->cabecalho("WWW-Authenticate"), "POST", kCaminhoInstalador, senha));
  }
  pedido.Progresso = progresso::daTransferencia();
  motivo = http::MotivoDaFalha::Nenhum;
  auto resposta = http::postarFormulario(pedido, formularioDoEnvio(pacote, botao), &motivo);
  if (!resposta && motivo == http::MotivoDaFalha::TempoEsgotado) return falha(kNaoRespondeu);
  if (!resposta) return std::unexpected(resposta.error());
  if (resposta->Status == 401) return falha(kSenhaNaoConfere);
  return julgarResposta(resposta->Status, resposta->Corpo);
}

// A Replace refused for something else than the package (or with an error status and no word) is
// sent again as Install, as Roku's deployment tools do.
bool tentarInstall(const respostaDoInstalador& r) {
  if (r.PrecisaAtualizar) return false;
  if (r.Texto.empty()) return true;
  return !r.Recusa.empty() && !recusaDoPacote(r.Recusa);
}

}  // namespace

Resultado<respostaDoInstalador> enviarZipRoku(const std::string& ip, const std::string& senha,
                                              const std::filesystem::path& pacote, std::chrono::milliseconds limite) {
  if (!enderecoValido(ip)) return falha("endereço inválido: " + ip);
  auto resposta = enviarUmaVez(ip, senha, pacote, kSubstituir, limite);
  if (resposta && tentarInstall(*resposta)) resposta = enviarUmaVez(ip, senha, pacote, kInstalar, limite);
  if (!resposta) return resposta;
  if (resposta->PrecisaAtualizar) return falha(kPrecisaAtualizar);
  if (resposta->Texto.empty()) return falha(formatar(kTVRespondeu, resposta->Status));
  return resposta;
}

}  // namespace qrv::roku
