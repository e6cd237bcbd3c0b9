#include "tests/fakes/tv_lg.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "apoio.h"
#include "base/processo.h"
#include "base/tcp.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace qrv::fakes {

namespace {

void rodar(const std::vector<std::string>& args) {
  auto r = processo::rodar(args, 60s);
  if (!r || r->Status != 0) throw std::runtime_error(args[0] + ": " + (r ? r->Texto : r.error().texto));
}

void escrever(const fs::path& arquivo, const std::string& texto, fs::perms modo = fs::perms::none) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << texto;
  if (modo != fs::perms::none) fs::permissions(arquivo, modo);
}

std::string ler(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

constexpr fs::perms kExecutavel = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

// The luna client of the set. Requests are recorded; the install service's answers follow the
// "comportamento" file, worded as webOS's appInstallService words them (pretty-printed JSON).
constexpr const char* kLuna = R"LUNA(#!/bin/sh
echo "$(basename "$0") $*" >> "$TV/pedidos"
case "$*" in
*appInstallService/dev/install*)
  modo=$(cat "$TV/comportamento" 2>/dev/null)
  pacote=$(cat "$TV/pacote" 2>/dev/null)
  instalar() {
    mkdir -p "/media/developer/apps/usr/palm/applications/$pacote"
    printf '{"id":"%s","version":"%s","type":"web"}' "$pacote" "$(cat "$TV/versao-nova")" \
      > "/media/developer/apps/usr/palm/applications/$pacote/appinfo.json"
  }
  progresso() {
    printf '{\n    "subscribed": true,\n    "returnValue": true\n}\n'
    printf '{\n    "details": {\n        "packageId": "%s",\n        "state": "installing",\n        "progress": 10\n    },\n    "subscribed": true\n}\n' "$pacote"
  }
  case "$modo" in
  instala)
    progresso
    instalar
    printf '{\n    "details": {\n        "packageId": "%s",\n        "state": "installed"\n    },\n    "subscribed": true\n}\n' "$pacote"
    cat > /dev/null ;;
  instala-calada) instalar ;;
  nada) ;;
  sem-veredito) progresso; cat > /dev/null; echo fim >> "$TV/entrada-fechada" ;;
  recusa)
    printf '{\n    "details": {\n        "state": "install failed",\n        "errorCode": -5,\n        "errorText": "FAILED_IPK_PARSE"\n    },\n    "subscribed": true\n}\n'
    cat > /dev/null ;;
  falha-curta) echo "install failed" ;;
  recusa-aberta)
    printf '{\n    "details": {\n        "state": "install failed",\n        "reason": "Not enough space"\n'
    cat > /dev/null ;;
  esac ;;
*applicationManager/launch*) printf '{\n    "returnValue": true\n}\n' ;;
esac
)LUNA";

}  // namespace

TVLGFalsa::TVLGFalsa(std::string endereco, opcoesDaTVLG opcoes)
    : endereco_(std::move(endereco)), opcoes_(std::move(opcoes)), pasta_(std::make_unique<teste::PastaTemporaria>()) {
  fs::path p = pasta_->caminho();
  fs::permissions(p, kExecutavel);  // sshd's privilege-separated child and the shell walk through it
  raiz_ = p / "raiz";
  for (const char* d : {"media/developer/temp", "media/developer/apps/usr/palm/applications", "var/luna/preferences",
                        "estado", "bin", "casa"})
    fs::create_directories(raiz_ / d);
  fs::create_directories(p / "run");

  // The key the set hands out, and the account that accepts it.
  rodar({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", opcoes_.Senha, "-Z", "aes256-ctr", "-a", "16", "-C",
         "", "-f", (p / "webos_rsa").string()});
  chave_ = ler(p / "webos_rsa");
  escrever(p / "authorized_keys", ler(p / "webos_rsa.pub"));
  escrever(p / "passwd", "prisoner:x:0:0:prisoner:" + (raiz_ / "casa").string() + ":" + (raiz_ / "bin/sh-da-tv").string() +
                             "\nsshd:x:65534:65534:sshd:/run/sshd:/usr/sbin/nologin\n");
  escrever(p / "group", "root:x:0:\nnogroup:x:65534:\n");

  // The set's shell: its own search path first, and the test's folder for the scripts' records.
  escrever(raiz_ / "bin/sh-da-tv",
           "#!/bin/sh\nexport TV=" + (raiz_ / "estado").string() + "\nexport PATH=" + (raiz_ / "bin").string() +
               ":/usr/bin:/bin\nexec sh \"$@\"\n",
           kExecutavel);
  escrever(raiz_ / "bin/luna-send", kLuna, kExecutavel);
  fs::copy_file(raiz_ / "bin/luna-send", raiz_ / "bin/luna-send-pub");
  // stdout and stderr travel apart over SSH, so their order may change on the way; the set's
  // "ls" writes both to one stream, keeping its error ahead of what the next command prints.
  escrever(raiz_ / "bin/ls", "#!/bin/sh\nPATH=/usr/bin:/bin exec ls \"$@\" 2>&1\n", kExecutavel);

  servidorDeChave_ = std::make_unique<ServidorHTTPFalso>(endereco_, 9991);
  servidorDeChave_->rota("GET", "/webos_rsa", respostaTexto(200, chave_));
  iniciarSSH();
}

TVLGFalsa::~TVLGFalsa() = default;

void TVLGFalsa::iniciarSSH() {
  sshd_.reset();
  fs::path p = pasta_->caminho();
  fs::remove(p / "host");
  fs::remove(p / "host.pub");
  rodar({"ssh-keygen", "-q", "-t", opcoes_.Antiga ? "rsa" : "ed25519", "-N", "", "-f", (p / "host").string()});
  std::string config = "Port 9922\nListenAddress " + endereco_ + "\nHostKey " + (p / "host").string() +
                       "\nAuthorizedKeysFile " + (p / "authorized_keys").string() +
                       "\nPidFile none\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPrintMotd no\nPrintLastLog no\n"
                       "UseDNS no\nLogLevel VERBOSE\n";
  if (opcoes_.Antiga)
    config += "HostKeyAlgorithms ssh-rsa\nPubkeyAcceptedAlgorithms ssh-rsa\nKexAlgorithms diffie-hellman-group14-sha1\n"
              "MACs hmac-sha1\nCiphers aes128-ctr\n";
  escrever(p / "sshd_config", config);
  // A mount namespace of its own: the set's /media and /var are the test's folders, and /run holds
  // the privilege-separation folder sshd wants, without touching the machine's.
  std::string montar = "mount --bind " + (raiz_ / "media").string() + " /media && mount --bind " +
                       (raiz_ / "var").string() + " /var && mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec " +
                       "/usr/sbin/sshd -D -f " + (p / "sshd_config").string() + " -E " + (p / "sshd.log").string();
  sshd_ = std::make_unique<teste::Processo>(
      std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", montar},
      std::map<std::string, std::string>{{"LD_PRELOAD", "libnss_wrapper.so"},
                                         {"NSS_WRAPPER_PASSWD", (p / "passwd").string()},
                                         {"NSS_WRAPPER_GROUP", (p / "group").string()}});
  bool pronto = teste::esperarAte([&] { return static_cast<bool>(tcp::conectar(endereco_, 9922, 200ms)); }, 10s);
  if (!pronto) throw std::runtime_error("sshd did not start: " + ler(p / "sshd.log"));
}

void TVLGFalsa::trocarChaveDeHost() { iniciarSSH(); }

fs::path TVLGFalsa::naTV(const std::string& caminho) const { return raiz_ / caminho.substr(1); }

void TVLGFalsa::instalarApp(const std::string& pacote, const std::string& versao) {
  escrever(naTV("/media/developer/apps/usr/palm/applications/" + pacote + "/appinfo.json"),
           "{\n  \"id\": \"" + pacote + "\",\n  \"version\": \"" + versao + "\",\n  \"type\": \"web\"\n}\n");
}

void TVLGFalsa::comportamento(const std::string& modo, const std::string& pacote, const std::string& versaoNova) {
  escrever(raiz_ / "estado/comportamento", modo);
  escrever(raiz_ / "estado/pacote", pacote);
  escrever(raiz_ / "estado/versao-nova", versaoNova);
}

void TVLGFalsa::esquecerPedidos() { fs::remove(raiz_ / "estado/pedidos"); }

bool TVLGFalsa::entradaFechada() const { return fs::exists(raiz_ / "estado/entrada-fechada"); }

void TVLGFalsa::semLuna() {
  fs::remove(raiz_ / "bin/luna-send");
  fs::remove(raiz_ / "bin/luna-send-pub");
}

std::vector<std::string> TVLGFalsa::pedidos() const {
  std::vector<std::string> linhas;
  std::ifstream f(raiz_ / "estado/pedidos");
  for (std::string l; std::getline(f, l);) linhas.push_back(l);
  return linhas;
}

}  // namespace qrv::fakes
