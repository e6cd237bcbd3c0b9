#include "lg/instalar.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "lg/chave.h"
#include "lg/ipk.h"
#include "lg/renovar.h"
#include "portal/baixar_compartilhado.h"
#include "portal/portal.h"

namespace qrv::lg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSemSenha = "escreva a senha de 6 letras que aparece no app Developer Mode da TV";
constexpr const char* kEntradaInutil = "a entrada do catálogo deste app não pode ser usada (nome de arquivo ou pacote inválido)";
// The set's own last line, when it said something, and the command's outcome in parentheses.
constexpr const char* kEnvioFalhou =
    "não consegui gravar o app na TV%s. Confira se sobra espaço nela (apague apps que não usa) e tente de novo (%s)";
constexpr const char* kRecusou = "a TV recusou a instalação: %s";
constexpr const char* kNaoRespondeu =
    "a TV não respondeu ao pedido de instalação (programa %s, arquivo na TV com %s de %zu bytes). Confira se o Modo "
    "Desenvolvedor não venceu (app Developer Mode na TV) e tente de novo. Enquanto isso, o navegador da TV em %s/tv "
    "mostra a mesma tela";
constexpr const char* kPastaTemporaria = "/media/developer/temp";
constexpr const char* kPastaDosApps = "/media/developer/apps/usr/palm/applications";

std::mutex muVistos;
std::map<std::string, std::vector<std::string>>& vistos() {
  static std::map<std::string, std::vector<std::string>> porIP;
  return porIP;
}

// What the folder holds: one package name a line, a name that is no package name ignored. A set
// without the folder (nothing was ever installed) answers nothing on standard output.
void guardarVistos(const std::string& ip, const std::string& saida) {
  std::vector<std::string> pacotes;
  std::string_view resto = saida;
  while (!resto.empty()) {
    size_t fim = std::min(resto.find('\n'), resto.size());
    std::string nome(aparar(resto.substr(0, fim)));
    resto.remove_prefix(std::min(fim + 1, resto.size()));
    if (!nome.empty() && portal::textoUsavel(nome)) pacotes.push_back(std::move(nome));
  }
  std::lock_guard trava(muVistos);
  vistos()[ip] = std::move(pacotes);
}

constexpr int kLinhasDoMotivo = 32;

// The portal's host name, without scheme or port.
std::string hostDoPortal() {
  std::string base = portal::enderecoDoPortal("");
  std::string_view v(base);
  if (size_t s = v.find("://"); s != std::string_view::npos) v.remove_prefix(s + 3);
  v = v.substr(0, v.find('/'));
  if (size_t arroba = v.rfind('@'); arroba != std::string_view::npos) v.remove_prefix(arroba + 1);
  if (v.starts_with("[")) return std::string(v.substr(0, v.find(']') + 1));
  return std::string(v.substr(0, v.find(':')));
}

// The downloaded package as bytes, mapped rather than read: sets sending the same package at once
// share one copy in the page cache instead of holding one each in memory. The shared download
// never writes a file that someone holds, so the mapping cannot change or shrink under the upload.
// An unreadable file gives an empty view, as an empty package would.
class PacoteMapeado {
 public:
  explicit PacoteMapeado(const fs::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat dados {};
    if (::fstat(fd, &dados) == 0 && dados.st_size > 0) {
      void* mapa = ::mmap(nullptr, static_cast<size_t>(dados.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapa != MAP_FAILED) {
        mapa_ = mapa;
        tamanho_ = static_cast<size_t>(dados.st_size);
      }
    }
    ::close(fd);
  }
  ~PacoteMapeado() {
    if (mapa_) ::munmap(mapa_, tamanho_);
  }
  PacoteMapeado(const PacoteMapeado&) = delete;
  PacoteMapeado& operator=(const PacoteMapeado&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(mapa_), tamanho_}; }

 private:
  void* mapa_ = nullptr;
  size_t tamanho_ = 0;
};

// One mapping per downloaded file, however many sets send it: each mapping of the same file would
// count its pages again in the process's resident memory. Downloaded files are never reused under
// the same name, so the path names one content for as long as anyone maps it.
std::shared_ptr<const PacoteMapeado> mapear(const fs::path& arquivo) {
  static std::mutex trava;
  static std::map<fs::path, std::weak_ptr<const PacoteMapeado>> mapas;
  std::lock_guard guarda(trava);
  std::erase_if(mapas, [](const auto& par) { return par.second.expired(); });
  if (auto existente = mapas[arquivo].lock()) return existente;
  auto novo = std::make_shared<const PacoteMapeado>(arquivo);
  mapas[arquivo] = novo;
  return novo;
}

std::string clienteLuna(const std::string& sonda) {
  if (sonda.empty() || sonda[0] != '/') return "luna-send";
  return sonda.substr(0, sonda.find_first_of(" \t\r\n"));
}

}  // namespace

// The install service answers in pretty-printed JSON, one member per line, for instance
//         "state": "installed"
// and a shell without the client says "sh: luna-send: not found".
bool sucessoOuSemCliente(std::string_view linha) {
  return linha.find("\"installed\"") != std::string_view::npos || linha.find("not found") != std::string_view::npos;
}
// A refusal: '        "state": "install failed",' or '    "returnValue": false,'.
bool recusa(std::string_view linha) {
  return linha.find("failed") != std::string_view::npos ||
         linha.find("\"returnValue\": false") != std::string_view::npos;
}

// The set's own words for a refusal, when its pretty-printed answer carries them.
std::string motivoDaRecusa(const std::string& saida) {
  static const RE2 motivo(R"re("(?:reason|errorText)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  std::string texto;
  if (RE2::PartialMatch(saida, motivo, &texto) && !aparar(texto).empty()) return std::string(aparar(texto));
  return ultimaLinha(saida);
}

std::string versaoNaLG(ConexaoLG& conexao, const std::string& aplicativo) {
  auto r = rodarNaLG(conexao, "cat /media/developer/apps/usr/palm/applications/" + aplicativo + "/appinfo.json");
  // The set's answer is untrusted: a hostile nesting must not exhaust the parser's stack.
  if (json::profundidade(r.Saida) > json::kProfundidadeMaxima) return {};
  auto documento = nlohmann::json::parse(r.Saida, nullptr, false);
  if (documento.is_discarded() || !documento.is_object()) return {};
  auto versao = documento.find("version");
  return versao != documento.end() && versao->is_string() ? versao->get<std::string>() : std::string();
}

saidaDaInstalacao instalarIpk(ConexaoLG& conexao, const std::string& luna, const std::string& modo,
                              const std::string& remoto, std::chrono::milliseconds limite) {
  std::string pedido = "{\"id\":\"com.ares.defaultName\",\"ipkUrl\":\"" + remoto + "\",\"subscribe\":true}";
  std::string comando = luna + " " + modo + " -f luna://com.webos.appInstallService/dev/install '" + pedido + "' 2>&1";
  saidaDaInstalacao resultado;
  bool esgotado = false;
  int depoisDaRecusa = -1;
  auto aberto = acompanharNaLG(
      conexao, comando,
      [&](std::string_view linha) {
        resultado.Saida.append(linha).append("\n");
        if (resultado.Saida.size() >= kTetoDeSaida || sucessoOuSemCliente(linha)) return Leitura::Parar;
        if (depoisDaRecusa >= 0)
          return aparar(linha) == "}" || ++depoisDaRecusa >= kLinhasDoMotivo ? Leitura::Parar : Leitura::Pouco;
        if (!recusa(linha)) return Leitura::Seguir;
        // In a pretty-printed answer the set's reason follows the verdict line: read on, briefly,
        // to the end of that answer.
        if (!linha.starts_with(" ") && !linha.starts_with("\t")) return Leitura::Parar;
        depoisDaRecusa = 0;
        return Leitura::Pouco;
      },
      limite, esgotado);
  if (!aberto) resultado.Desfecho = std::unexpected(aberto.error());
  else if (esgotado) resultado.Desfecho = falha(kDemorou);
  return resultado;
}

std::optional<std::vector<std::string>> tomarAppsVistosNaLG(const std::string& ip) {
  std::lock_guard trava(muVistos);
  auto i = vistos().find(ip);
  if (i == vistos().end()) return std::nullopt;
  auto pacotes = std::move(i->second);
  vistos().erase(i);
  return pacotes;
}

Resultado<> instalarLG(const std::string& ip, const std::string& senha,
                       const std::function<void(const std::string&)>& relatar, const portal::appDaTV& app,
                       const ajustesLG& ajustes) {
  std::string frase(aparar(senha));
  if (frase.empty()) return falha(kSemSenha);
  // Chave names files and, with Pacote, goes into shell commands and JSON on the set.
  if (!portal::textoUsavel(app.Chave) || !portal::textoUsavel(app.Pacote)) return falha(kEntradaInutil);

  // The key first: a wrong passphrase or a closed key server is told before any download.
  relatar("Pegando a chave da TV...");
  auto chave = chaveDaLG(ip, frase, ajustes.Chave);
  if (!chave) return std::unexpected(chave.error());

  relatar("Baixando " + app.Nome + " para LG...");
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  // Sets installing the same app at once share one download, held until the last has sent it.
  auto baixado = portal::baixarCompartilhado(app.Ipk, app.Versao, *pasta, app.Chave + "-lg.ipk", portal::kAssinaturaIpk);
  if (!baixado) return std::unexpected(baixado.error());
  auto mapeado = mapear(**baixado);
  std::string_view pacote = mapeado->bytes();

  relatar("Conectando na TV " + ip + "...");
  auto conectada = conectarLG(ip, *chave, ajustes.SSH);
  if (!conectada) return std::unexpected(conectada.error());
  ConexaoLG& conexao = **conectada;

  // A command whose outcome is not judged still shows a fall: the call stops at the first one.
  auto caiu = [&]() -> Resultado<> {
    if (conexao.queda()) return std::unexpected(*conexao.queda());
    return {};
  };
  // What is on the set before this install tells the remembered card which of our apps are gone.
  auto lista = rodarNaLG(conexao, std::string("ls -1 ") + kPastaDosApps + " 2>/dev/null");
  if (auto r = caiu(); !r) return r;
  if (lista.Desfecho || aparar(lista.Saida).empty()) guardarVistos(ip, lista.Saida);
  std::string versaoDoPacote = versaoDoIpk(pacote);
  std::string instalada = versaoNaLG(conexao, app.Pacote);
  if (auto r = caiu(); !r) return r;
  if (!instalada.empty() && instalada == versaoDoPacote) {
    relatar(app.Nome + " já está na versão " + instalada + ", a mais nova.");
    return abrirEGuardarTokenLG(conexao, ip, "luna-send-pub", app.Pacote, relatar);
  }
  // A package whose control file cannot be read still installs; its line never shows an empty number.
  const std::string novaVersao = versaoDoPacote.empty() ? "do pacote (ele não informa o número)" : versaoDoPacote;
  if (!instalada.empty())
    relatar(app.Nome + ": na TV está a versão " + instalada + ", atualizando para a " + novaVersao + ".");
  else
    relatar(app.Nome + ": o app ainda não está instalado; instalando a versão " + novaVersao + ".");

  relatar("Mandando o app para a TV...");
  std::string remoto = std::string(kPastaTemporaria) + "/" + app.Chave + ".ipk";
  rodarNaLG(conexao, std::string("mkdir -p ") + kPastaTemporaria);
  auto envio = rodarNaLG(conexao, "cat > " + remoto, pacote, limiteDoEnvio(pacote.size()));
  if (auto r = caiu(); !r) return r;
  if (!envio.Desfecho) {
    std::string disse = envio.Saida.empty() ? "" : ": a TV respondeu \"" + ultimaLinha(envio.Saida) + "\"";
    return falha(formatar(kEnvioFalhou, disse.c_str(), envio.Desfecho.error().texto.c_str()));
  }

  relatar("Instalando na TV...");
  std::string luna =
      clienteLuna(rodarNaLG(conexao, "ls /usr/bin/luna-send-pub || command -v luna-send-pub || command -v luna-send || echo nao").Saida);
  std::string tamanhoNaTV = rodarNaLG(conexao, "wc -c < " + remoto).Saida;
  if (auto r = caiu(); !r) return r;

  auto instalacao = instalarIpk(conexao, luna, "-i", remoto, ajustes.Instalacao);
  if (instalacao.Desfecho && aparar(instalacao.Saida).empty()) {
    std::string agora = versaoNaLG(conexao, app.Pacote);
    if (agora.empty() || (!versaoDoPacote.empty() && agora != versaoDoPacote))
      instalacao = instalarIpk(conexao, luna, "-n 6", remoto, ajustes.Instalacao);
  }
  rodarNaLG(conexao, "rm -f " + remoto);
  if (auto r = caiu(); !r) return r;
  if (!instalacao.Desfecho) return instalacao.Desfecho;

  bool instalou = instalacao.Saida.find("\"installed\"") != std::string::npos;
  if (!instalou) {
    std::string depois = versaoNaLG(conexao, app.Pacote);
    instalou = !depois.empty() && (versaoDoPacote.empty() || depois == versaoDoPacote);
  }
  if (!instalou) {
    if (!aparar(instalacao.Saida).empty()) return falha(formatar(kRecusou, motivoDaRecusa(instalacao.Saida).c_str()));
    return falha(formatar(kNaoRespondeu, luna.c_str(), tamanhoNaTV.c_str(), pacote.size(), hostDoPortal().c_str()));
  }
  if (std::string final = versaoNaLG(conexao, app.Pacote); !final.empty())
    relatar(app.Nome + ": instalada a versão " + final + ".");
  return abrirEGuardarTokenLG(conexao, ip, luna, app.Pacote, relatar);
}

}  // namespace qrv::lg
