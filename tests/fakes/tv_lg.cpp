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
  versao=$(cat "$TV/versao-nova" 2>/dev/null)
  if [ -z "$pacote" ]; then
    # No package named: the one the uploaded file's control says, as the set's own service reads it.
    ipk=$(printf '%s' "$*" | sed -n 's/.*"ipkUrl":"\([^"]*\)".*/\1/p')
    controle=$(ar p "$ipk" control.tar.gz 2>/dev/null | tar -xzOf - ./control 2>/dev/null)
    pacote=$(printf '%s\n' "$controle" | sed -n 's/^Package: //p')
    versao=$(printf '%s\n' "$controle" | sed -n 's/^Version: //p')
  fi
  instalar() {
    mkdir -p "/media/developer/apps/usr/palm/applications/$pacote"
    printf '{"id":"%s","version":"%s","type":"web"}' "$pacote" "$versao" \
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

// The key server's key in the form the options name, with its passphrase; `clara` gets the same key
// without one, as the set holds it.
std::string fazerChave(const opcoesDaTVLG& opcoes, const fs::path& pasta, std::string& clara) {
  fs::path chave = pasta / "webos_rsa", semSenha = pasta / "webos_rsa.clara";
  if (opcoes.Chave == "openssh") {
    rodar({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", opcoes.Senha, "-Z", "aes256-ctr", "-a", "16", "-C",
           "", "-f", chave.string()});
    fs::copy_file(chave, semSenha);
    rodar({"ssh-keygen", "-q", "-p", "-P", opcoes.Senha, "-N", "", "-f", semSenha.string()});
  } else {
    fs::path bruta = pasta / "bruta.pem";
    std::string tipo, cifra;
    if (opcoes.Chave == "pem-rsa") {
      rodar({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", bruta.string()});
      tipo = "rsa";
      cifra = "-des";
    } else if (opcoes.Chave == "pem-ec") {
      rodar({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", bruta.string()});
      tipo = "ec";
      cifra = "-des3";
    } else if (opcoes.Chave == "pem-dsa") {
      rodar({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-pkeyopt",
             "dsa_paramgen_q_bits:160", "-out", (pasta / "dsa.param").string()});
      rodar({"openssl", "genpkey", "-paramfile", (pasta / "dsa.param").string(), "-out", bruta.string()});
      tipo = "dsa";
      cifra = "-aes128";
    } else {
      throw std::runtime_error("fake LG: unknown key form " + opcoes.Chave);
    }
    std::vector<std::string> comum = {"openssl", tipo, "-in", bruta.string(), "-provider", "legacy", "-provider", "default"};
    if (tipo == "rsa") comum.push_back("-traditional");
    auto comSenha = comum, semSenhaArgs = comum;
    comSenha.insert(comSenha.end(), {"-out", chave.string(), cifra, "-passout", "pass:" + opcoes.Senha});
    semSenhaArgs.insert(semSenhaArgs.end(), {"-out", semSenha.string()});
    rodar(comSenha);
    rodar(semSenhaArgs);
  }
  fs::permissions(semSenha, fs::perms::owner_read | fs::perms::owner_write);
  clara = ler(semSenha);
  auto publica = processo::rodar({"ssh-keygen", "-y", "-f", semSenha.string()}, 60s);
  if (!publica || publica->Status != 0) throw std::runtime_error("ssh-keygen -y: " + (publica ? publica->Texto : ""));
  escrever(pasta / "authorized_keys", publica->Texto);
  return ler(chave);
}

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
  chave_ = fazerChave(opcoes_, p, chaveClara_);
  escrever(p / "passwd", "prisoner:x:0:0:prisoner:" + (raiz_ / "casa").string() + ":" + (raiz_ / "bin/sh-da-tv").string() +
                             "\nsshd:x:65534:65534:sshd:/run/sshd:/usr/sbin/nologin\n");
  escrever(p / "group", "root:x:0:\nnogroup:x:65534:\n");

  // The set's shell: its own search path first, and the test's folder for the scripts' records.
  // An upload ("cat > file") is cut half-way, or followed by the set going silent, when the test
  // asked for it; the session's server process is the shell's parent.
  escrever(raiz_ / "bin/sh-da-tv",
           "#!/bin/sh\nexport TV=" + (raiz_ / "estado").string() + "\nexport PATH=" + (raiz_ / "bin").string() +
               ":/usr/bin:/bin\n"
               "case \"$2\" in\n"
               "\"cat > \"*)\n"
               "  if [ -f \"$TV/cortar-envio\" ]; then\n"
               "    rm -f \"$TV/cortar-envio\"; head -c 65536 > /dev/null; kill -9 $PPID; exit 1\n"
               "  fi\n"
               "  if [ -x \"$TV/depois-do-envio\" ]; then\n"
               "    sh \"$@\"; status=$?; \"$TV/depois-do-envio\"; exit $status\n"
               "  fi ;;\n"
               "esac\n"
               "exec sh \"$@\"\n",
           kExecutavel);
  escrever(raiz_ / "bin/luna-send", kLuna, kExecutavel);
  fs::copy_file(raiz_ / "bin/luna-send", raiz_ / "bin/luna-send-pub");
  // stdout and stderr travel apart over SSH, so their order may change on the way; the set's
  // "ls" writes both to one stream, keeping its error ahead of what the next command prints.
  escrever(raiz_ / "bin/ls", "#!/bin/sh\nPATH=/usr/bin:/bin exec ls \"$@\" 2>&1\n", kExecutavel);

  servidorDeChave_ = std::make_unique<ServidorHTTPFalso>(endereco_, 9991);
  servidorDeChave_->rota("GET", "/webos_rsa", respostaTexto(200, chave_));
  chavesDeHost_.push_back(opcoes_.Antiga ? "rsa" : opcoes_.ChaveDeHost);
  iniciarSSH();
}

TVLGFalsa::~TVLGFalsa() {
  sshd_.reset();
  if (!firewall_.empty()) regras("-D");
}

void TVLGFalsa::iniciarSSH() {
  sshd_.reset();
  fs::path p = pasta_->caminho();
  std::string chaves;
  for (size_t i = 0; i < chavesDeHost_.size(); ++i) {
    fs::path chave = p / ("host" + std::to_string(i));
    if (!fs::exists(chave)) rodar({"ssh-keygen", "-q", "-t", chavesDeHost_[i], "-N", "", "-f", chave.string()});
    chaves += "HostKey " + chave.string() + "\n";
  }
  std::string config = "Port 9922\nListenAddress " + endereco_ + "\n" + chaves + "AuthorizedKeysFile " +
                       (p / "authorized_keys").string() +
                       "\nPidFile none\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                       "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPrintMotd no\nPrintLastLog no\n"
                       "UseDNS no\nLogLevel VERBOSE\n";
  if (opcoes_.Antiga)
    config += "HostKeyAlgorithms ssh-rsa\nPubkeyAcceptedAlgorithms ssh-rsa\nKexAlgorithms diffie-hellman-group14-sha1\n"
              "MACs hmac-sha1\nCiphers aes128-ctr\n";
  else if (opcoes_.Chave == "pem-dsa")
    config += "PubkeyAcceptedAlgorithms +ssh-dss\n";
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

void TVLGFalsa::trocarChaveDeHost() {
  fs::path p = pasta_->caminho();
  for (size_t i = 0; i < chavesDeHost_.size(); ++i) {
    fs::remove(p / ("host" + std::to_string(i)));
    fs::remove(p / ("host" + std::to_string(i) + ".pub"));
  }
  iniciarSSH();
}

void TVLGFalsa::acrescentarChaveDeHost(const std::string& tipo) {
  chavesDeHost_.push_back(tipo);
  iniciarSSH();
}

// The set's SSH traffic, both ways, in the namespace's INPUT chain (loopback packets pass it).
bool TVLGFalsa::regras(const char* acao) {
  auto aplicar = [&](const std::string& programa) {
    bool ok = true;
    for (std::string lado : {"-d", "-s"}) {
      auto r = processo::rodar({programa, acao, "INPUT", "-p", "tcp", lado, endereco_, lado == "-d" ? "--dport" : "--sport",
                                "9922", "-j", "DROP"},
                               10s);
      ok = ok && r && r->Status == 0;
    }
    return ok;
  };
  if (!firewall_.empty()) return aplicar(firewall_);
  for (const char* programa : {"iptables", "iptables-legacy"}) {
    if (aplicar(programa)) {
      firewall_ = programa;
      return true;
    }
  }
  return false;
}

bool TVLGFalsa::calar() { return regras("-I"); }

void TVLGFalsa::calarDepoisDoEnvio() {
  // The rules go in from the set's own shell, with the program found to work here.
  if (!regras("-I") || !regras("-D")) throw std::runtime_error("fake LG: no firewall in the namespace");
  std::string script = "#!/bin/sh\n";
  std::string programa = processo::acharPrograma(firewall_);  // the set's search path has no sbin
  for (std::string lado : {"-d", "-s"})
    script += programa + " -I INPUT -p tcp " + lado + " " + endereco_ + (lado == "-d" ? " --dport" : " --sport") +
              " 9922 -j DROP\n";
  escrever(raiz_ / "estado/depois-do-envio", script, kExecutavel);
}

void TVLGFalsa::cortarNoEnvio() { escrever(raiz_ / "estado/cortar-envio", "1"); }

int TVLGFalsa::conexoesAbertas() const {
  auto r = processo::rodar({"ss", "-Htn", "state", "established", "( dport = :9922 and dst " + endereco_ + " )"}, 10s);
  if (!r || r->Status != 0) return -1;
  int linhas = 0;
  for (char c : r->Texto) linhas += c == '\n';
  return linhas;
}


fs::path TVLGFalsa::naTV(const std::string& caminho) const { return raiz_ / caminho.substr(1); }

void TVLGFalsa::instalarApp(const std::string& pacote, const std::string& versao) {
  escrever(naTV("/media/developer/apps/usr/palm/applications/" + pacote + "/appinfo.json"),
           "{\n  \"id\": \"" + pacote + "\",\n  \"version\": \"" + versao + "\",\n  \"type\": \"web\"\n}\n");
}

void TVLGFalsa::zerar() {
  for (const auto& app : fs::directory_iterator(naTV("/media/developer/apps/usr/palm/applications"))) {
    fs::remove_all(app.path());
  }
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
