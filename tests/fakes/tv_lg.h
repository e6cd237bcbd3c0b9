#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/servidor_http.h"

namespace qrv::teste {
class PastaTemporaria;
class Processo;
}  // namespace qrv::teste

// A fake LG webOS set in developer mode on one 127.0.0.N address: the key server on 9991 serving
// a passphrase-protected key made for it, and the developer-mode SSH service on 9922, which is
// OpenSSH's own sshd started in a mount namespace of its own. There the set's folders (/media,
// /var) are folders of the test, the user "prisoner" comes from an nss_wrapper passwd file (so
// nothing on the machine changes) and the luna client is a script that records its requests.
// Needs root (sshd's privilege separation and the mounts).
namespace qrv::fakes {

struct opcoesDaTVLG {
  std::string Senha = "QWERTY";
  // Old sets: only ssh-rsa host keys and signatures, diffie-hellman-group14-sha1, hmac-sha1.
  bool Antiga = false;
  // The key the key server hands out, in one of the accepted forms:
  //   "openssh"  RSA in the OpenSSH container (aes256-ctr, bcrypt)
  //   "pem-rsa"  classic PEM "RSA PRIVATE KEY" in DES-CBC
  //   "pem-ec"   classic PEM "EC PRIVATE KEY" (nistp256) in DES-EDE3-CBC
  //   "pem-dsa"  classic PEM "DSA PRIVATE KEY" in AES-128-CBC; the SSH service then accepts
  //              ssh-dss signatures, as OpenSSH does when configured to
  std::string Chave = "openssh";
  // The host key's type ("ed25519", "rsa", "ecdsa"); old sets have "rsa".
  std::string ChaveDeHost = "ed25519";
};

class TVLGFalsa {
 public:
  // Throws std::runtime_error when a part cannot be started.
  TVLGFalsa(std::string endereco, opcoesDaTVLG opcoes = {});
  ~TVLGFalsa();

  const std::string& endereco() const { return endereco_; }
  // The key body the key server hands out.
  const std::string& chave() const { return chave_; }
  ServidorHTTPFalso& servidorDeChave() { return *servidorDeChave_; }

  // A path of the set ("/media/developer/temp/x.ipk") as a path of the test.
  std::filesystem::path naTV(const std::string& caminho) const;
  // The installed app's appinfo.json, with this version.
  void instalarApp(const std::string& pacote, const std::string& versao);
  // What the install service does when asked to install (see the luna script):
  //   "instala"        pretty-printed progress, then "installed"; installs `versaoNova` of `pacote`
  //   "instala-calada" installs without printing anything
  //   "nada"           prints nothing and ends
  //   "sem-veredito"   progress lines, then waits until its input ends
  //   "recusa"         a pretty-printed refusal with an "errorText"
  //   "falha-curta"    one line "install failed" with no reason
  //   "recusa-aberta"  a refusal with a "reason" whose answer never closes nor ends
  // With no `pacote`, the install modes install the package and version that the uploaded file's
  // control names.
  void comportamento(const std::string& modo, const std::string& pacote = "", const std::string& versaoNova = "");
  // What a reset, or developer mode that lapsed and was turned on again, leaves: no developer app.
  void zerar();
  // Takes the luna clients off the set's search path.
  void semLuna();
  // Every luna request and upload seen, one line each ("luna-send -i -f luna://...").
  std::vector<std::string> pedidos() const;
  void esquecerPedidos();
  // Whether the install service of "sem-veredito" saw its input end.
  bool entradaFechada() const;
  // Stops the SSH service and starts it again with a new host key.
  void trocarChaveDeHost();
  // Starts the SSH service again with one more host key of this type, the others kept.
  void acrescentarChaveDeHost(const std::string& tipo);
  // The key server's key with the passphrase taken off, as the set holds it (the secret a test
  // looks for in everything the installer prints or keeps).
  const std::string& chaveClara() const { return chaveClara_; }

  // Failures of a set on the way (they end with the fake):
  // From now on the set's SSH port drops every packet both ways, as a set switched off or gone
  // from the network; false when the namespace has no firewall to do it.
  bool calar();
  // The set goes silent the moment an upload ("cat > file") has been written.
  void calarDepoisDoEnvio();
  // The SSH session dies half-way through the next upload: its server process is killed, and the
  // connection is reset.
  void cortarNoEnvio();
  // Connections established to the set's SSH port, as the system counts them.
  int conexoesAbertas() const;

 private:
  void iniciarSSH();
  bool regras(const char* acao);
  std::string endereco_;
  opcoesDaTVLG opcoes_;
  std::vector<std::string> chavesDeHost_;
  std::string chaveClara_;
  std::string firewall_;  // the iptables program whose rules silence the set, once used
  std::unique_ptr<teste::PastaTemporaria> pasta_;
  std::filesystem::path raiz_;
  std::string chave_;
  std::unique_ptr<ServidorHTTPFalso> servidorDeChave_;
  std::unique_ptr<teste::Processo> sshd_;
};

}  // namespace qrv::fakes
