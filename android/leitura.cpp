#include "android/leitura.h"

#include <re2/re2.h>

#include <charconv>

namespace qrv::android {

namespace {

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

// The last line for which `escolher` holds, trimmed; the answer's last line when none does.
template <class Escolha>
std::string ultimaLinhaQue(std::string_view resposta, Escolha escolher) {
  std::string_view texto = aparar(resposta);
  std::string_view escolhida;
  while (!texto.empty()) {
    size_t quebra = texto.find('\n');
    std::string_view linha = aparar(texto.substr(0, quebra));
    if (escolher(linha)) escolhida = linha;
    if (quebra == std::string_view::npos) break;
    texto.remove_prefix(quebra + 1);
  }
  if (escolhida.empty()) return ultimaLinha(resposta);
  return std::string(escolhida);
}

// Compiled once, at start: every reader below may run on many task threads at once.
const RE2 kServicoConectar(R"(_adb-tls-connect\._tcp\.?\s+([0-9.]+):(\d+))");
const RE2 kCodigoDaVersao(R"(versionCode=(\d+))");
const RE2 kNomeDaVersao(R"(versionName=(\S+))");
const RE2 kVersaoDoAdb(R"((?m)^Version (\d+)\.)");
const RE2 kDonoNaLista(R"(admin=([A-Za-z0-9._]+)/[^,\s]*,DeviceOwner)");
const RE2 kDonoNoDumpsys(R"(Device Owner:\s*\n\s*admin=ComponentInfo\{([A-Za-z0-9._]+)/)");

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

// already connected to 127.0.0.31:5555
bool jaConectado(std::string_view resposta) { return contem(resposta, "already connected to"); }

// * daemon not running; starting now at tcp:15037
// * daemon started successfully
// adb server version (40) doesn't match this client (41); killing...
// * failed to start daemon
// error: cannot connect to daemon
bool servidorIniciou(std::string_view resposta) {
  // Every failure of start-server ends with an "error: ..." line; the daemon's own launch failure
  // says "failed" first.
  const std::string baixo = minusculas(resposta);
  return !contem(baixo, "error") && !contem(baixo, "failed") && !contem(baixo, "could not");
}

// Successfully paired to 127.0.0.31:37123 [guid=adb-1A2B3C-xyz]
bool pareou(std::string_view resposta) { return contem(minusculas(resposta), "successfully paired"); }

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
bool pacotePresente(std::string_view resposta) { return aparar(resposta).starts_with("package:"); }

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
  return ultimaLinhaQue(resposta, [](std::string_view linha) { return contem(linha, "Failure"); });
}

// Exception occurred while executing 'set-device-owner':
// java.lang.IllegalStateException: Not allowed to set the device owner because there are already ...
// 	at com.android.server.devicepolicy.DevicePolicyManagerService.enforceCanSetDeviceOwnerLocked(...)
// 	at android.os.Binder.execTransact(Binder.java:1290)
std::string linhaDaExcecao(std::string_view resposta) {
  return ultimaLinhaQue(resposta, [](std::string_view linha) {
    // A frame of the trace may name an exception class too ("at ...ExceptionHandler.run"); the
    // frames and the "... 12 more" lines are never the message.
    if (linha.starts_with("at ") || linha.starts_with("...")) return false;
    return contem(linha, "Exception") || contem(linha, "Error:");
  });
}

// Success: Device owner set to package ComponentInfo{br.x/br.x.Dono}
// java.lang.IllegalStateException: Not allowed to set the device owner because there are already
//   some accounts on the device.
// java.lang.IllegalStateException: Trying to set the device owner, but device owner is already set.
Dono julgarDono(std::string_view resposta) {
  if (contem(resposta, "Success")) return Dono::Completa;
  // Judged on the exception's own line: the frames of the trace below it may name account
  // services whatever the refusal was.
  const std::string recusa = linhaDaExcecao(resposta);
  if (contem(minusculas(recusa), "account")) return Dono::Conta;
  // Only this "already" means the set has an owner, whichever app it is; the other "already ..."
  // refusals (provisioned, several users, paired, a profile owner) do not.
  if (contem(recusa, "already set")) return Dono::JaDefinido;
  return Dono::Parcial;
}

// 1 owner:
// User  0: admin=br.com.quorvanos.pequenos/.Dono,DeviceOwner
// or, from dumpsys on older sets:
//   Device Owner:
//     admin=ComponentInfo{br.com.quorvanos.pequenos/br.com.quorvanos.pequenos.Dono}
//     name=
//     package=br.com.quorvanos.pequenos
std::string donoDaTV(std::string_view resposta) {
  re2::StringPiece texto(resposta.data(), resposta.size());
  std::string pacote;
  if (RE2::PartialMatch(texto, kDonoNaLista, &pacote)) return pacote;
  if (RE2::PartialMatch(texto, kDonoNoDumpsys, &pacote)) return pacote;
  return {};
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
