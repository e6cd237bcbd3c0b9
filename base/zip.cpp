#include "base/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/arquivo.h"
#include "base/descritor.h"
#include "base/plataforma.h"
#include "base/texto.h"
#include "base/textos_do_sistema.h"

namespace qrv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaiDaPasta = "a entrada \"%s\" sai da pasta";
constexpr const char* kEhAPasta = "a entrada \"%s\" é a própria pasta";
constexpr const char* kLinkFixo = "a entrada \"%s\" é um link fixo";
constexpr const char* kLinkParaFora = "o link \"%s\" aponta para fora da pasta";
constexpr const char* kOutroTipo = "a entrada \"%s\" não é arquivo, pasta nem link";
constexpr const char* kPeloLink = "a entrada \"%s\" passa por um link ou por um arquivo";
constexpr const char* kRepetida = "a entrada \"%s\" aparece duas vezes";
constexpr const char* kGrande = "o conteúdo passa do tamanho aceito";
constexpr const char* kLinksDemais = "o arquivo traz links demais";
constexpr const char* kNaoGravou = "não consegui gravar \"%s\": %s";
constexpr const char* kDanificado = "o arquivo está danificado";

// Following a link leads to more links at most this many times, as the systems' own lookups do;
// a longer chain is a loop or a trap.
constexpr int kMaisSaltos = 40;
// A real build carries a handful of links; every new one re-judges all the others.
constexpr size_t kMaisLinks = 1000;

struct FecharLeitor {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive words its reasons in English: they stay only in parentheses, for support.
std::string erroDe(archive* a) {
  const char* texto = archive_error_string(a);
  return texto ? std::string(kDanificado) + " (" + texto + ")" : kDanificado;
}

std::vector<std::string> partesDe(std::string_view caminho) {
  std::vector<std::string> partes;
  while (!caminho.empty()) {
    auto barra = caminho.find('/');
    std::string_view parte = caminho.substr(0, barra);
    if (!parte.empty() && parte != ".") partes.emplace_back(parte);
    caminho = barra == std::string_view::npos ? std::string_view{} : caminho.substr(barra + 1);
  }
  return partes;
}

std::string juntar(const std::vector<std::string>& partes) {
  std::string texto;
  for (const auto& p : partes) {
    if (!texto.empty()) texto += '/';
    texto += p;
  }
  return texto;
}

TipoDeEntrada tipoDe(archive_entry* entrada) {
  if (archive_entry_hardlink(entrada) != nullptr) return TipoDeEntrada::Outro;
  switch (archive_entry_filetype(entrada)) {
    case AE_IFREG:
      return TipoDeEntrada::Arquivo;
    case AE_IFDIR:
      return TipoDeEntrada::Pasta;
    case AE_IFLNK:
      return TipoDeEntrada::Link;
    default:
      return TipoDeEntrada::Outro;
  }
}

// The links written so far, by their place below the folder. A target is judged by where it
// lands once every link on its way is followed, so no chain of links that each look harmless
// (x -> ., y -> x/..) leads out, whatever order they come in.
class Links {
 public:
  // Whether `alvo`, read from the folder `pasta`, stays below the root.
  bool ficaDentro(std::vector<std::string> pasta, std::string_view alvo) const {
    if (alvo.empty() || alvo.front() == '/') return false;
    std::deque<std::string> faltam;
    for (auto& p : partesDe(alvo)) faltam.push_back(std::move(p));
    int saltos = 0;
    while (!faltam.empty()) {
      std::string parte = std::move(faltam.front());
      faltam.pop_front();
      if (parte == "..") {
        if (pasta.empty()) return false;
        pasta.pop_back();
        continue;
      }
      pasta.push_back(parte);
      auto link = alvos_.find(juntar(pasta));
      if (link == alvos_.end()) continue;
      if (++saltos > kMaisSaltos || link->second.empty() || link->second.front() == '/') return false;
      pasta.pop_back();
      auto partes = partesDe(link->second);
      faltam.insert(faltam.begin(), partes.begin(), partes.end());
    }
    return true;
  }

  bool cheio() const { return alvos_.size() >= kMaisLinks; }

  // Whether the tree stays inside once this link is added to those already written.
  bool aceita(const std::vector<std::string>& nome, const std::string& alvo) {
    if (cheio()) return false;
    std::string chave = juntar(nome);
    alvos_[chave] = alvo;
    for (const auto& [onde, para] : alvos_) {
      auto pasta = partesDe(onde);
      pasta.pop_back();
      if (!ficaDentro(pasta, para)) {
        alvos_.erase(chave);
        return false;
      }
    }
    return true;
  }

 private:
  std::map<std::string, std::string> alvos_;
};

// The user's sentence for the last failed call, naming the entry (never the folder's path).
std::unexpected<Erro> naoGravou(const std::string& nome) {
  return falha(formatar(kNaoGravou, nome.c_str(), explicarErroDoSistema().c_str()));
}

class Escrita {
 public:
  Escrita(archive* leitor, Descritor raiz, const RegrasDoZip& regras)
      : leitor_(leitor), raiz_(std::move(raiz)), regras_(regras) {}

  Resultado<> entrada(archive_entry* entrada, const std::string& nome) {
    TipoDeEntrada tipo = tipoDe(entrada);
    if (regras_.Pegar && !regras_.Pegar(nome, tipo)) return {};
    if (nome.empty() || nome.front() == '/') return falha(formatar(kSaiDaPasta, nome.c_str()));
    auto partes = partesDe(nome);
    for (const auto& p : partes) {
      if (p == "..") return falha(formatar(kSaiDaPasta, nome.c_str()));
    }
    // "." or "./": the entry would replace the unpacking folder itself.
    if (partes.empty()) return falha(formatar(kEhAPasta, nome.c_str()));
    if (archive_entry_hardlink(entrada) != nullptr) return falha(formatar(kLinkFixo, nome.c_str()));

    std::vector<std::string> pais(partes.begin(), partes.end() - 1);
    switch (tipo) {
      case TipoDeEntrada::Pasta: {
        auto pasta = abrirPasta(partes, nome);
        if (!pasta) return std::unexpected(pasta.error());
        if (::fchmod(pasta->descritor(), 0755) != 0) return naoGravou(nome);
        return {};
      }
      case TipoDeEntrada::Arquivo: {
        auto pasta = abrirPasta(pais, nome);
        if (!pasta) return std::unexpected(pasta.error());
        return arquivo(entrada, pasta->descritor(), partes.back(), nome);
      }
      case TipoDeEntrada::Link: {
        const char* alvo = archive_entry_symlink(entrada);
        if (alvo == nullptr || !links_.aceita(partes, alvo)) {
          return falha(formatar(links_.cheio() ? kLinksDemais : kLinkParaFora, nome.c_str()));
        }
        auto pasta = abrirPasta(pais, nome);
        if (!pasta) return std::unexpected(pasta.error());
        if (::symlinkat(alvo, pasta->descritor(), partes.back().c_str()) != 0) {
          if (errno == EEXIST) return falha(formatar(kRepetida, nome.c_str()));
          return naoGravou(nome);
        }
        return {};
      }
      case TipoDeEntrada::Outro:
        break;
    }
    return falha(formatar(kOutroTipo, nome.c_str()));
  }

  // Every folder written or entered, then the root: their entries must reach the disk with the
  // files' contents, or a power cut could leave the files unnamed.
  Resultado<> gravarPastas() {
    for (const auto& pasta : pastas_) {
      auto aberta = abrirPasta(partesDe(pasta), pasta);
      if (!aberta) return std::unexpected(aberta.error());
      if (!plataforma::gravarNoDisco(aberta->descritor())) return naoGravou(pasta);
    }
    if (!plataforma::gravarNoDisco(raiz_.descritor())) return naoGravou(".");
    return {};
  }

 private:
  // Opens (making it when missing) each folder on the way without following any link: an entry
  // that names its way through a link or a file is refused rather than written elsewhere.
  Resultado<Descritor> abrirPasta(const std::vector<std::string>& partes, const std::string& nome) {
    Descritor atual(::dup(raiz_.descritor()));
    if (atual.descritor() < 0) return naoGravou(nome);
    std::vector<std::string> feitas;
    for (const auto& parte : partes) {
      feitas.push_back(parte);
      bool criada = ::mkdirat(atual.descritor(), parte.c_str(), 0755) == 0;
      if (!criada && errno != EEXIST) return naoGravou(nome);
      Descritor proxima(::openat(atual.descritor(), parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (proxima.descritor() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return falha(formatar(kPeloLink, nome.c_str()));
        return naoGravou(nome);
      }
      // The same mode whatever the user's umask: the unpacked program must be readable by all.
      if (criada && ::fchmod(proxima.descritor(), 0755) != 0) return naoGravou(nome);
      atual = std::move(proxima);
      pastas_.insert(juntar(feitas));
    }
    return atual;
  }

  Resultado<> arquivo(archive_entry* entrada, int pasta, const std::string& nomeFinal, const std::string& nome) {
    // The declared size is checked before anything is written: a writer that trusts it would
    // make a file that large from a few bytes.
    if (archive_entry_size_is_set(entrada) && static_cast<std::uintmax_t>(archive_entry_size(entrada)) > restante()) {
      return falha(kGrande);
    }
    // Setuid and friends are never ours to give; read and write for the owner always.
    mode_t modo = (archive_entry_perm(entrada) & 0755) | 0600;
    Descritor fd(::openat(pasta, nomeFinal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.descritor() < 0) return errno == EEXIST ? falha(formatar(kRepetida, nome.c_str())) : naoGravou(nome);
    auto escrito = copiar(fd.descritor(), nome);
    if (escrito && ::fchmod(fd.descritor(), modo) != 0) escrito = naoGravou(nome);
    if (escrito && !plataforma::gravarNoDisco(fd.descritor())) escrito = naoGravou(nome);
    if (!escrito) {
      // A broken entry leaves nothing of itself, neither a part nor a file of its declared size.
      ::unlinkat(pasta, nomeFinal.c_str(), 0);
      return escrito;
    }
    return {};
  }

  Resultado<> copiar(int fd, const std::string& nome) {
    char buffer[65536];
    while (true) {
      la_ssize_t lidos = archive_read_data(leitor_, buffer, sizeof buffer);
      if (lidos == 0) return {};
      if (lidos < 0) return falha(erroDe(leitor_));
      if (static_cast<std::uintmax_t>(lidos) > restante()) return falha(kGrande);
      total_ += static_cast<std::uintmax_t>(lidos);
      if (!escreverTudo(fd, std::string_view(buffer, static_cast<size_t>(lidos)))) return naoGravou(nome);
    }
  }

  std::uintmax_t restante() const { return total_ >= regras_.Limite ? 0 : regras_.Limite - total_; }

  archive* leitor_;
  Descritor raiz_;
  const RegrasDoZip& regras_;
  std::uintmax_t total_ = 0;
  Links links_;
  std::set<std::string> pastas_;
};

}  // namespace

Resultado<> desempacotarZip(const fs::path& zip, const fs::path& destino, const RegrasDoZip& regras) {
  std::error_code erro;
  fs::create_directories(destino, erro);
  // The destination is a folder of our own (often a temporary one): the cause, not its path.
  if (erro) return falha(explicarErroDoSistema(erro.value()));
  Descritor raiz(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (raiz.descritor() < 0) return falha(explicarErroDoSistema());

  std::unique_ptr<archive, FecharLeitor> leitor(archive_read_new());
  if (!leitor) return falha(explicarErroDoSistema(ENOMEM));
  archive_read_support_format_zip(leitor.get());
  if (archive_read_open_filename(leitor.get(), zip.c_str(), 65536) != ARCHIVE_OK) return falha(erroDe(leitor.get()));

  Escrita escrita(leitor.get(), std::move(raiz), regras);
  archive_entry* entrada = nullptr;
  while (true) {
    int r = archive_read_next_header(leitor.get(), &entrada);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return falha(erroDe(leitor.get()));
    const char* bruto = archive_entry_pathname(entrada);
    if (auto ok = escrita.entrada(entrada, bruto ? bruto : ""); !ok) return ok;
  }
  return escrita.gravarPastas();
}

}  // namespace qrv
