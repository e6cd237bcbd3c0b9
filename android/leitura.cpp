#include "android/leitura.h"

#include <re2/re2.h>

#include <charconv>

namespace qrv::android {

namespace {

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

std::string_view aparado(std::string_view texto) {
  constexpr std::string_view brancos = " \t\r\n\v\f";
  size_t inicio = texto.find_first_not_of(brancos);
  if (inicio == std::string_view::npos) return {};
  size_t fim = texto.find_last_not_of(brancos);
  return texto.substr(inicio, fim - inicio + 1);
}

std::string minusculo(std::string_view texto) {
  std::string saida(texto);
  for (auto& c : saida) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return saida;
}

// Compiled once, at start: every reader below may run on many task threads at once.
const RE2 kServicoConectar(R"(_adb-tls-connect\._tcp\.?\s+([0-9.]+):(\d+))");
const RE2 kCodigoDaVersao(R"(versionCode=(\d+))");
const RE2 kNomeDaVersao(R"(versionName=(\S+))");
const RE2 kVersaoDoAdb(R"((?m)^Version (\d+)\.)");

}  // namespace

// connected to 127.0.0.31:5555
// already connected to 127.0.0.31:5555
// failed to connect to '127.0.0.31:5555': Connection refused
// failed to authenticate to 127.0.0.31:5555
bool conectou(std::string_view resposta) {
  // The first connect to a set that shows its permission dialog: the link is up and the key is
  // waiting for the user, so it counts; the permission wait then shows the prompt line.
  if (contem(resposta, "failed to authenticate to")) return true;
  return contem(resposta, "connected to") && !contem(resposta, "cannot") && !contem(resposta, "failed");
}

// Successfully paired to 127.0.0.31:37123 [guid=adb-1A2B3C-xyz]
bool pareou(std::string_view resposta) { return contem(minusculo(resposta), "successfully paired"); }

// adb-1A2B3C-xyz	_adb-tls-connect._tcp	127.0.0.31:40123
std::vector<std::string> portasDoMdns(std::string_view resposta, std::string_view endereco) {
  std::vector<std::string> portas;
  re2::StringPiece resto(resposta.data(), resposta.size());
  std::string ip, porta;
  while (RE2::FindAndConsume(&resto, kServicoConectar, &ip, &porta)) {
    if (ip == endereco) portas.push_back(porta);
  }
  return portas;
}

// device
// error: device unauthorized.  (followed by adb's hint lines)
// error: device offline
// error: device '127.0.0.31:5555' not found
Estado estadoDaTV(std::string_view resposta) {
  if (resposta == "device") return Estado::Pronta;
  if (contem(resposta, "authoriz")) return Estado::Permissao;
  if (contem(resposta, "offline") || contem(resposta, "not found")) return Estado::Reconectar;
  return Estado::Esperar;
}

// package:/data/app/br.x-1/base.apk
bool pacotePresente(std::string_view resposta) { return aparado(resposta).starts_with("package:"); }

//     versionCode=12 minSdk=21 targetSdk=33
//     versionName=1.4.2
versaoDoPacote versaoNoDumpsys(std::string_view resposta) {
  re2::StringPiece texto(resposta.data(), resposta.size());
  std::string digitos;
  if (!RE2::PartialMatch(texto, kCodigoDaVersao, &digitos)) return {};
  versaoDoPacote versao;
  auto [fim, erro] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), versao.Codigo);
  // More digits than fit are no version a catalogue could beat; treat the package as unknown.
  if (erro != std::errc() || fim != digitos.data() + digitos.size()) return {};
  versao.Nome = digitos;
  std::string nome;
  if (RE2::PartialMatch(texto, kNomeDaVersao, &nome)) versao.Nome = nome;
  return versao;
}

// Performing Streamed Install
// Success
bool instalou(std::string_view resposta) { return contem(resposta, "Success"); }

// adb: failed to install /x/tv.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: ...]
// Performing Streamed Install
std::string linhaDaRecusa(std::string_view resposta) {
  std::string_view texto = aparado(resposta);
  std::string_view escolhida;
  while (!texto.empty()) {
    size_t quebra = texto.find('\n');
    std::string_view linha = texto.substr(0, quebra);
    if (contem(linha, "Failure")) escolhida = linha;
    if (quebra == std::string_view::npos) break;
    texto.remove_prefix(quebra + 1);
  }
  if (escolhida.empty()) return ultimaLinha(resposta);
  return std::string(aparado(escolhida));
}

// Success: Device owner set to package ComponentInfo{br.x/br.x.Dono}
// java.lang.IllegalStateException: Not allowed to set the device owner because there are already
//   some accounts on the device.
// java.lang.IllegalStateException: Trying to set the device owner, but device owner is already set.
Dono julgarDono(std::string_view resposta) {
  if (contem(resposta, "Success")) return Dono::Completa;
  if (contem(minusculo(resposta), "account")) return Dono::Conta;
  // Only this "already" means the app owns the set (an earlier run made it owner); the other
  // "already ..." refusals (provisioned, several users, paired, a profile owner) do not.
  if (contem(resposta, "already set")) return Dono::Completa;
  return Dono::Parcial;
}

// ** No activities found to run, monkey aborted.
bool semAtividades(std::string_view resposta) { return contem(resposta, "No activities"); }

// Android Debug Bridge version 1.0.41
// Version 29.0.6-debian
int versaoDoAdb(std::string_view resposta) {
  re2::StringPiece texto(resposta.data(), resposta.size());
  int maior = 0;
  if (!RE2::PartialMatch(texto, kVersaoDoAdb, &maior)) return 0;
  return maior;
}

}  // namespace qrv::android
