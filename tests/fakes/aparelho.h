#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/ouvinte_tcp.h"
#include "tests/fakes/respondedor_ssdp.h"
#include "tests/fakes/servidor_http.h"

// Fake devices on 127.0.0.N: a device is a set of fake services on one address (HTTP servers,
// plain TCP listeners, an SSDP responder), and the catalogue below builds the televisions and
// other devices of a home network from the texts real devices send.
namespace qrv::fakes {

class aparelhoFalso {
 public:
  explicit aparelhoFalso(std::string endereco) : endereco_(std::move(endereco)) {}
  const std::string& endereco() const { return endereco_; }

  // The HTTP server on that port of this address, started on first use. Later installers add
  // their routes to it (the Roku's keypress and apps on 8060, for instance).
  ServidorHTTPFalso& http(int porta);
  // A port that accepts and closes connections.
  void ouvir(int porta);
  // Starts (or replaces) the SSDP responder with these answers.
  void anunciar(std::vector<respostaSSDP> respostas,
                std::chrono::milliseconds atrasoMaximo = std::chrono::milliseconds(150));

  const RespondedorSSDP* ssdp() const { return ssdp_.get(); }

 private:
  std::string endereco_;
  std::map<int, std::unique_ptr<ServidorHTTPFalso>> servidores_;
  std::vector<std::unique_ptr<OuvinteTCP>> ouvintes_;
  std::unique_ptr<RespondedorSSDP> ssdp_;
};

// A device of the catalogue. Tipo is one of:
//   "roku"       Roku TV (TCL): ECP on 8060 with its UPnP description, /query/device-info, key presses,
//                /query/apps and /launch/dev; SSDP roku:ecp and DIAL. Pronta: developer-enabled "true"
//                and the developer installer on port 80 (see instaladorFalso).
//   "lg"         LG webOS TV: second-screen ports 3000 and 3001, description on 1840, SSDP
//                webOS second screen, DLNA and DIAL. Pronta: developer-mode SSH on 9922.
//   "android"    Sony Android TV with Cast: 8008 (Cast HTTP with device-desc.xml) and 8009, SSDP DIAL.
//                Pronta: adb on 5555.
//   "firetv"     Amazon Fire TV Stick: DIAL description on 60000, SSDP DIAL. Pronta: adb on 5555.
//   "samsung"    Samsung Tizen TV: 8001 and 8002, DMR description on 9197, SSDP.
//   "whale"      Whale OS TV of the EFL make: DIAL description on 56789, SSDP DIAL.
//   "roteador"   TP-Link router, SSDP InternetGatewayDevice with its description on 1900.
//   "impressora" HP printer, SSDP with its description on 8080.
//   "portas"     only plain TCP listeners, on the ports given in Portas.
struct perfilDeAparelho {
  std::string Tipo;
  std::string Endereco;
  bool Pronta = false;
  bool SSDP = true;     // answers SSDP searches
  bool Portas = true;   // opens its usual probed ports; false: found by SSDP alone
  std::string Nome;     // friendlyName (and the Roku's user-device-name); empty: the model's default
  int StatusDaFicha = 200;  // roku: status of /query/device-info; 0 answers 200 with a text that is not XML
  std::vector<int> PortasExtras;  // more plain listeners ("portas" lists them all here)
  // roku only:
  int StatusDasTeclas = 200;  // answer to every key press (403: control by mobile apps is off)
  std::string ModoECP;        // ecp-setting-mode in the device information; empty: not sent
  std::string VersaoDev;      // the sideloaded "Quorvanos na TV" app's version; empty: none installed
  std::string Senha = "1234"; // the developer password of the installer on port 80
  std::string Forma = "json"; // how the installer writes its answer page: "fonte", "shell" or "json"
  bool EnvioLento = false;    // the installer reads uploads at about 4 MiB a second
};

// Starts every service of the profile. Throws std::runtime_error for an unknown type, a port
// that cannot be bound, or "sem-portas" (Portas false) on a device that would still answer on a
// probed port: a Roku (8060), an Android set (8008), a "portas" device, a ready LG or Fire TV.
std::unique_ptr<aparelhoFalso> criarAparelho(const perfilDeAparelho& perfil);

// The same from the text form below; throws std::runtime_error when the text is not of that form.
std::unique_ptr<aparelhoFalso> criarAparelho(std::string_view perfil);

// "TIPO@ENDERECO[,opcao...]" with the options "pronta", "sem-ssdp", "sem-portas", "nome=TEXTO",
// "ficha=STATUS" (0, or 100 to 599), "portas=P1+P2..." (1 to 65535), and for a Roku "teclas=STATUS",
// "dev=VERSAO", "senha=TEXTO", "forma=fonte|shell|json", "envio-lento" and "ecp=MODO" (the ecp-setting-mode sent;
// "limited" and "disabled" also refuse every key press); empty when the text is not of that form,
// a number included.
std::optional<perfilDeAparelho> lerPerfil(std::string_view texto);

// The UPnP description a device serves at its LOCATION.
std::string descricaoUPnP(std::string_view tipoDeDispositivo, std::string_view nome, std::string_view fabricante,
                          std::string_view modelo, std::string_view uuid);

// A Roku's /query/device-info.
struct fichaFalsa {
  std::string NomeDoUsuario = "Sala";       // user-device-name
  std::string NomeAmigavel = "Sala";        // friendly-device-name
  std::string Fabricante = "TCL";           // vendor-name
  std::string Modelo = "43S5200";           // model-name
  std::string Desenvolvedor = "false";      // developer-enabled
  std::string ModoECP;                      // ecp-setting-mode; empty: not sent (before Roku OS 14.1)
};
std::string fichaRoku(const fichaFalsa& ficha);

// A Roku's /query/apps, with the sideloaded app under id "dev" when `nomeDev` is not empty.
std::string appsRoku(const std::string& nomeDev, const std::string& versaoDev);

// One message of the developer installer's answer page: its type ("success", "error", "info")
// and text.
struct mensagemFalsa {
  std::string Tipo, Texto;
};
// The installer's answer page as firmware generations write it: "fonte" (red font elements),
// "shell" (Shell.create('Roku.Message') calls) or "json" (JSON.parse('...') in the script).
std::string paginaDoInstalador(const std::string& forma, const std::vector<mensagemFalsa>& mensagens);

// The developer installer of a Roku in developer mode: POST /plugin_install on port 80, guarded by
// HTTP Digest for the user "rokudev" with realm "rokudev". The fake checks the answer with its own
// MD5 arithmetic. Every nonce it hands out is fresh. It takes the form's two buttons, "Replace" and
// "Install" (the one Roku's sample makefile sends), and answers 400 to a form without the package
// or with another button.
struct instaladorFalso {
  std::string Senha = "1234";
  bool PedeSenha = true;     // false: accepts the upload without a challenge
  std::string Qop = "\"auth\"";  // the challenge's qop exactly as written after "qop="; empty: none
  std::string Opaque;        // sent in the challenge (and required back) when not empty
  int Status = 200;          // status of the accepted upload's answer
  std::string Forma = "json";
  // The accepted upload's messages; empty: "Application Received: N bytes stored." then
  // "Install Success." for a zip, or the unzip failure for anything else.
  std::vector<mensagemFalsa> Mensagens;
  std::string Pagina;        // when not empty, the accepted upload's whole answer instead
  // A set that refuses "Replace" with an error status and no message and takes "Install" (the
  // case Roku's deployment tools fall back for; they meet it as a 500).
  bool RecusaReplace = false;
  // A set that must check for a software update before it takes any app: "577" answers every
  // upload with that status and an empty page; "pagina" answers 200 with the installer page whose
  // only message is the error "Failed to check for software update".
  std::string Atualizar;
  // A set that takes the upload and never answers, for this long.
  std::chrono::milliseconds Demora{0};
};
// Mounts (or replaces) the installer on port 80 of the device.
void instaladorRoku(aparelhoFalso& aparelho, const instaladorFalso& ajustes);

// Whether an Authorization value answers the installer's challenge with qop "auth" and `nonce`,
// for `metodo` on /plugin_install and the password, by the fake's own MD5 arithmetic.
bool digestDoInstaladorConfere(const std::string& autorizacao, const std::string& metodo, const std::string& senha,
                               const std::string& nonce);

}  // namespace qrv::fakes
