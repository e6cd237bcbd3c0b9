#include "android/instalar.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "android/comandos.h"
#include "android/configurar.h"
#include "android/conectar.h"
#include "android/leitura.h"
#include "android/provisionar.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "portal/baixar.h"

namespace qrv::android {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConectando = "Conectando na TV ";
constexpr const char* kNinguemAceitou = "ninguém aceitou o pedido na TV a tempo (%s)";
constexpr const char* kPedePermissao =
    "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no controle.";
constexpr const char* kNaoInstalei = "não instalei: %s";
constexpr const char* kEntradaInvalida =
    "a entrada deste app no catálogo não pode ser usada (a chave ou o pacote tem caracteres inválidos)";
constexpr const char* kNaoBaixou = "não consegui baixar (%s). A versão já foi publicada no portal?";
constexpr const char* kRecusou = "a TV recusou a instalação: %s";

// Waits until the set answers "device", showing the permission prompt once.
Resultado<> esperarPermissao(const std::string& adb, const std::string& serial, const Relatar& relatar,
                             const Tempos& tempos) {
  auto prazo = std::chrono::steady_clock::now() + tempos.Permissao;
  bool avisado = false;
  while (true) {
    std::string resposta = rodarAdb(adb, argsEstado(serial));
    Estado estado = estadoDaTV(resposta);
    if (estado == Estado::Pronta) return {};
    if (std::chrono::steady_clock::now() >= prazo) return falha(formatar(kNinguemAceitou, resposta.c_str()));
    if (estado == Estado::Permissao && !avisado) {
      relatar(kPedePermissao);
      avisado = true;
    }
    if (estado == Estado::Reconectar) rodarAdb(adb, argsConectar(serial));
    std::this_thread::sleep_for(tempos.PausaDoEstado);
  }
}

// A file of its own for every install, so that two sets installing the same app at once never
// write over the package the other is installing. Removed when dropped.
class PacoteBaixado {
 public:
  explicit PacoteBaixado(const std::string& chave) {
    static std::atomic<unsigned long> contador{0};
    caminho_ = plataforma::pastaDeDados() /
               (chave + "-" + std::to_string(::getpid()) + "-" + std::to_string(++contador) + ".apk");
  }
  ~PacoteBaixado() {
    std::error_code erro;
    fs::remove(caminho_, erro);
  }
  const fs::path& caminho() const { return caminho_; }

 private:
  fs::path caminho_;
};

}  // namespace

versaoNaTV versaoNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote) {
  if (!pacotePresente(rodarAdb(adb, argsCaminhoDoPacote(serial, pacote)))) return {};
  auto versao = versaoNoDumpsys(rodarAdb(adb, argsDadosDoPacote(serial, pacote)));
  return {versao.Codigo, versao.Nome};
}

void abrirNaAndroid(const std::string& adb, const std::string& serial, const std::string& pacote) {
  if (semAtividades(rodarAdb(adb, argsAbrir(serial, pacote, kCategoriaLeanback)))) {
    rodarAdb(adb, argsAbrir(serial, pacote, kCategoriaLauncher));
  }
}

Resultado<> instalarUmApp(const std::string& adb, const std::string& serial, const Relatar& relatar,
                          const portal::appDaTV& app) {
  // Pacote reaches the set's shell, which `adb shell` hands one joined command line.
  if (!portal::textoUsavel(app.Chave) || !portal::textoUsavel(app.Pacote)) return falha(kEntradaInvalida);

  auto naTV = versaoNaAndroid(adb, serial, app.Pacote);
  if (naTV.Codigo != 0) {
    if (app.Numero > 0 && naTV.Codigo >= app.Numero) {
      relatar(app.Nome + " já está na versão " + naTV.Nome + ", a mais nova.");
      return depoisDeInstalar(adb, serial, relatar, app);
    }
    relatar(app.Nome + ": na TV está a versão " + naTV.Nome + ", atualizando para a " + app.Versao + ".");
  } else {
    relatar(app.Nome + " não está na TV: instalando a versão " + app.Versao + ".");
  }

  relatar("Baixando " + app.Nome + " do portal...");
  PacoteBaixado pacote(app.Chave);
  if (auto baixado = portal::baixar(app.Baixar, pacote.caminho(), portal::kAssinaturaZip); !baixado) {
    return falha(formatar(kNaoBaixou, baixado.error().texto.c_str()));
  }
  relatar("Instalando " + app.Nome + " na TV (pode levar um minuto)...");
  std::string resposta = rodarAdb(adb, argsInstalar(serial, pacote.caminho().string()));
  if (!instalou(resposta)) return falha(formatar(kRecusou, linhaDaRecusa(resposta).c_str()));

  auto instalada = versaoNaAndroid(adb, serial, app.Pacote);
  if (instalada.Codigo > 0) relatar(app.Nome + ": instalada a versão " + instalada.Nome + ".");
  return depoisDeInstalar(adb, serial, relatar, app);
}

Resultado<> instalarAndroid(const std::string& endereco, const std::string& portaDePareamento,
                            const std::string& codigo, const std::vector<portal::appDaTV>& apps,
                            const Relatar& relatar, const Tempos& tempos) {
  auto adb = garantirAdb(relatar);
  if (!adb) return std::unexpected(adb.error());
  rodarAdb(*adb, argsIniciar());
  relatar(kConectando + endereco + "...");
  auto serial = conectarAndroid(*adb, endereco, portaDePareamento, codigo, relatar, tempos);
  if (!serial) return std::unexpected(serial.error());
  if (auto pronta = esperarPermissao(*adb, *serial, relatar, tempos); !pronta) return pronta;

  std::string naoInstalados;
  std::string abrir;
  for (const auto& app : apps) {
    if (auto feito = instalarUmApp(*adb, *serial, relatar, app); !feito) {
      relatar(app.Nome + ": " + feito.error().texto);
      naoInstalados += (naoInstalados.empty() ? "" : ", ") + app.Nome;
      continue;
    }
    if (!app.Dica.empty()) relatar(app.Nome + ": " + app.Dica);
    if (abrir.empty() || app.Chave == portal::kChavePequenos) abrir = app.Pacote;
  }
  if (!abrir.empty()) abrirNaAndroid(*adb, *serial, abrir);
  if (!naoInstalados.empty()) return falha(formatar(kNaoInstalei, naoInstalados.c_str()));
  return {};
}

}  // namespace qrv::android
