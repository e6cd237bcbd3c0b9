#include "update/trocar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/plataforma.h"
#include "base/processo.h"
#include "base/texto.h"
#include "portal/versoes.h"
#include "base/zip.h"

namespace qrv::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArrasteMac =
    "arraste o Quorvanos na TV para a pasta Aplicativos e abra de lá para ele se atualizar sozinho";
constexpr const char* kArrasteLinux =
    "instale o Quorvanos na TV com \"cmake --install\" e abra de lá para ele se atualizar sozinho";
constexpr const char* kErroAbrirZip = "não consegui abrir o .zip novo: %s";
constexpr const char* kSemApp = "o .zip novo veio sem o app";
constexpr const char* kErroTroca = "não consegui trocar o app (%s)";
constexpr const char* kErroAssinatura = "o app novo não passou na conferência da assinatura (%s); não troquei nada";
constexpr const char* kErroEquipe = "o app novo foi assinado por outra equipe (%s em vez de %s); não troquei nada";
constexpr const char* kNaoFunciona = "a versão baixada não funciona neste computador (%s); continuo na versão %s";
constexpr const char* kNaoRespondeu = "não respondeu em %d s";
constexpr const char* kNaoEhMaisNova = "a versão baixada (%s) não é mais nova que esta (%s)";
constexpr const char* kNaoAbriu = "a nova versão não abriu; continuo na versão %s";
constexpr std::string_view kVelho = ".velho";
constexpr std::string_view kNovo = ".novo";
// What the new copy prints for its version is shown to the user; a broken build may print anything.
constexpr size_t kMaiorVersaoMostrada = 40;
constexpr size_t kMaiorMotivoMostrado = 500;

void removerTudo(const fs::path& caminho) {
  std::error_code erro;
  fs::remove_all(caminho, erro);
}

fs::path comSufixo(fs::path caminho, std::string_view sufixo) {
  caminho += std::string(sufixo);
  return caminho;
}

// Removes the archive however the swap ends.
struct ApagarAoSair {
  fs::path caminho;
  ~ApagarAoSair() {
    std::error_code erro;
    fs::remove(caminho, erro);
  }
};

std::optional<fs::path> subirAte(const fs::path& executavel, bool (*achou)(const fs::path&)) {
  fs::path atual = executavel;
  while (atual.has_relative_path()) {
    if (achou(atual)) return atual;
    atual = atual.parent_path();
  }
  return std::nullopt;
}

// The text a failed run leaves for the user: what the tool said, or how it ended.
std::string motivo(const Resultado<processo::Saida>& saida) {
  if (!saida) return saida.error().texto;
  std::string texto(aparar(saida->Texto));
  if (!texto.empty()) return texto;
  if (saida->Status < 0) return "o comando foi interrompido";
  return formatar("o comando terminou com o código %d", saida->Status);
}

bool deuCerto(const Resultado<processo::Saida>& saida) { return saida && saida->Status == 0; }

// At most `maior` bytes of the text, never cutting a UTF-8 character in two.
std::string inicioDe(std::string texto, size_t maior) {
  if (texto.size() <= maior) return texto;
  size_t corte = maior;
  while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  return texto.substr(0, corte) + "...";
}

std::string versaoAtual() { return std::string(portal::kVersaoDoInstalador); }

// Only a bundle signed with a Developer ID binds its successor to the same team; an ad-hoc or
// unsigned build (a developer's own) has no identity to keep.
Resultado<> conferirAssinatura(const fs::path& atual, const fs::path& novo) {
  auto dele = processo::rodar({"codesign", "-dv", "--verbose=2", atual.string()});
  if (!dele) return {};
  assinatura antiga = lerAssinatura(dele->Texto);
  if (!antiga.DeveloperID) return {};
  auto verificar = processo::rodar({"codesign", "--verify", "--deep", "--strict", novo.string()});
  if (!deuCerto(verificar)) {
    std::string texto = verificar ? ultimaLinha(verificar->Texto) : verificar.error().texto;
    if (texto.empty()) texto = motivo(verificar);
    return falha(formatar(kErroAssinatura, texto.c_str()));
  }
  auto daNova = processo::rodar({"codesign", "-dv", "--verbose=2", novo.string()});
  std::string equipe = daNova ? lerAssinatura(daNova->Texto).Equipe : "";
  if (equipe != antiga.Equipe) {
    std::string mostrada = equipe.empty() ? "nenhuma" : equipe;
    return falha(formatar(kErroEquipe, mostrada.c_str(), antiga.Equipe.c_str()));
  }
  return {};
}

// Runs the new copy with the version switch before anything moves: a build that cannot start
// here, or that is not newer, is refused while the running one is still in place. It runs only
// after the archive's checks, with a home of its own so it cannot touch the user's files.
Resultado<> provar(const fs::path& programa, const fs::path& dados, std::chrono::milliseconds limite) {
  fs::path casa = dados / "prova";
  removerTudo(casa);
  std::error_code erro;
  fs::create_directories(casa, erro);
  auto saida = processo::rodar({programa.string(), std::string(kOpcaoVersao)}, limite,
                               {"HOME=" + casa.string(), "XDG_DATA_HOME=" + (casa / "dados").string(),
                                "QRV_NAVEGADOR=nenhum"});
  removerTudo(casa);
  std::string atual = versaoAtual();
  if (saida && saida->Esgotado) {
    auto segundos = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limite).count());
    return falha(formatar(kNaoFunciona, formatar(kNaoRespondeu, segundos).c_str(), atual.c_str()));
  }
  // What the downloaded build printed goes to the page: only its start.
  if (!deuCerto(saida)) {
    return falha(formatar(kNaoFunciona, inicioDe(motivo(saida), kMaiorMotivoMostrado).c_str(), atual.c_str()));
  }
  std::string versao = ultimaLinha(saida->Texto);
  if (!maisNova(versao, atual)) {
    return falha(formatar(kNaoEhMaisNova, inicioDe(versao, kMaiorVersaoMostrada).c_str(), atual.c_str()));
  }
  return {};
}

bool temLinhaDeInicio(const fs::path& arquivo) {
  std::ifstream entrada(arquivo);
  for (std::string linha; std::getline(entrada, linha);) {
    // Only a whole line counts: the file may be read while the line is being written.
    if (linha.starts_with(kLinhaDeInicio) && !entrada.eof()) return true;
  }
  return false;
}

bool esperarInicio(const fs::path& arquivo, std::chrono::milliseconds limite) {
  using namespace std::chrono_literals;
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (true) {
    if (temLinhaDeInicio(arquivo)) return true;
    if (std::chrono::steady_clock::now() >= prazo) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Where the old unit went, and whether it can be traded back in one step.
struct Guardado {
  fs::path caminho;
  bool trocaAtomica;
};

// Puts the new unit in the old one's place. With an exchange some unit stands at the place at
// every moment; without one (a file system that cannot exchange) there is a moment between two
// renames, and a program started from the ".velho" after a cut there puts itself back.
Resultado<Guardado> porNoLugar(const fs::path& unidade, const fs::path& nova) {
  fs::path velho = comSufixo(unidade, kVelho);
  removerTudo(velho);
  auto trocou = plataforma::trocarDeLugar(unidade, nova);
  if (!trocou) return falha(formatar(kErroTroca, trocou.error().texto.c_str()));
  std::error_code erro;
  if (*trocou) {
    // The old unit now stands where the new one was unpacked; give it its ".velho" name, which
    // the start-up recovery knows. If even that fails it is kept where it is.
    fs::rename(nova, velho, erro);
    return Guardado{erro ? nova : velho, true};
  }
  fs::rename(unidade, velho, erro);
  if (erro) return falha(formatar(kErroTroca, erro.message().c_str()));
  fs::rename(nova, unidade, erro);
  if (erro) {
    std::error_code ignorado;
    fs::rename(velho, unidade, ignorado);
    return falha(formatar(kErroTroca, erro.message().c_str()));
  }
  return Guardado{velho, false};
}

void devolver(const fs::path& unidade, const Guardado& guardado) {
  std::error_code erro;
  if (guardado.trocaAtomica) {
    auto trocou = plataforma::trocarDeLugar(unidade, guardado.caminho);
    if (trocou && *trocou) {
      removerTudo(guardado.caminho);
      return;
    }
  }
  removerTudo(unidade);
  fs::rename(guardado.caminho, unidade, erro);
}

// Swaps the units and starts the new copy; the old one goes only once the new one has printed
// its start line, else it is put back and this copy keeps running.
Resultado<> instalar(const fs::path& unidade, const fs::path& nova, const fs::path& lado,
                     const std::vector<std::string>& abrir, const fs::path& inicio, bool saidaPeloAbridor,
                     std::chrono::milliseconds limite) {
  auto guardado = porNoLugar(unidade, nova);
  if (!guardado) {
    removerTudo(lado);
    return std::unexpected(guardado.error());
  }
  if (!guardado->caminho.string().starts_with(lado.string() + "/")) removerTudo(lado);

  std::error_code erro;
  fs::remove(inicio, erro);
  // The new copy's first line holds the page's secret address. The file is made ours alone before
  // anything writes to it: the system's `open` would create it with the user's umask.
  if (int f = ::open(inicio.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); f >= 0) ::close(f);
  auto iniciado = saidaPeloAbridor ? processo::iniciar(abrir) : processo::iniciar(abrir, inicio);
  bool comecou = iniciado && esperarInicio(inicio, limite);
  fs::remove(inicio, erro);
  if (!comecou) {
    devolver(unidade, *guardado);
    if (guardado->caminho.string().starts_with(lado.string() + "/")) removerTudo(lado);
    return falha(formatar(kNaoAbriu, versaoAtual().c_str()));
  }
  removerTudo(guardado->caminho);
  removerTudo(lado);
  return {};
}

bool terminaEmApp(const fs::path& caminho) { return caminho.filename().string().ends_with(".app"); }

bool temMarca(const fs::path& caminho) {
  std::error_code erro;
  return fs::is_regular_file(caminho / kMarcaDaInstalacao, erro);
}

// A folder beside the unit, on the same file system, so the two can trade places in one step.
fs::path pastaAoLado(const fs::path& unidade) {
  fs::path lado = comSufixo(unidade, kNovo);
  removerTudo(lado);
  return lado;
}

}  // namespace

assinatura lerAssinatura(std::string_view texto) {
  // Sample: "Authority=Developer ID Application: Bravelume Ltda (AB12CD34EF)" ... "TeamIdentifier=AB12CD34EF";
  // ad-hoc builds say "Signature=adhoc" and "TeamIdentifier=not set".
  assinatura lida;
  while (!texto.empty()) {
    auto fim = texto.find('\n');
    std::string_view linha = aparar(texto.substr(0, fim));
    texto = fim == std::string_view::npos ? std::string_view{} : texto.substr(fim + 1);
    if (linha.starts_with("Authority=Developer ID Application:")) lida.DeveloperID = true;
    constexpr std::string_view kEquipe = "TeamIdentifier=";
    if (linha.starts_with(kEquipe)) {
      std::string_view equipe = aparar(linha.substr(kEquipe.size()));
      lida.Equipe = equipe == "not set" ? "" : std::string(equipe);
    }
  }
  return lida;
}

bool maisNova(std::string_view baixada, std::string_view atual) {
  auto partes = [](std::string_view texto) -> std::optional<std::vector<unsigned long>> {
    std::vector<unsigned long> numeros;
    while (true) {
      auto ponto = texto.find('.');
      std::string_view parte = texto.substr(0, ponto);
      if (parte.empty() || parte.size() > 9 || parte.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      numeros.push_back(std::stoul(std::string(parte)));
      if (ponto == std::string_view::npos) return numeros;
      texto.remove_prefix(ponto + 1);
    }
  };
  auto nova = partes(baixada), esta = partes(atual);
  if (!nova || !esta) return false;
  // "2.0" and "2" are the same version: missing parts count as zero.
  size_t tamanho = std::max(nova->size(), esta->size());
  nova->resize(tamanho, 0);
  esta->resize(tamanho, 0);
  return *nova > *esta;
}

std::optional<fs::path> pacoteDoMac(const fs::path& executavel) {
  auto pacote = subirAte(executavel, terminaEmApp);
  if (!pacote || pacote->string().find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  return pacote;
}

std::optional<fs::path> pastaInstalada(const fs::path& executavel) { return subirAte(executavel, temMarca); }

Resultado<fs::path> unidadeDoPrograma(const fs::path& executavel, bool mac) {
  auto unidade = mac ? pacoteDoMac(executavel) : pastaInstalada(executavel);
  if (!unidade) return falha(mac ? kArrasteMac : kArrasteLinux);
  return *unidade;
}

bool recuperarUnidade(const fs::path& executavel) {
  auto guardada = subirAte(executavel, [](const fs::path& p) {
    std::string nome = p.filename().string();
    if (!nome.ends_with(kVelho)) return false;
    std::string original = nome.substr(0, nome.size() - kVelho.size());
    return original.ends_with(".app") || temMarca(p);
  });
  if (!guardada) return false;
  fs::path unidade = guardada->parent_path() / guardada->filename().string().substr(
                                                   0, guardada->filename().string().size() - kVelho.size());
  std::error_code erro;
  if (fs::symlink_status(unidade, erro).type() != fs::file_type::not_found) return false;
  fs::rename(*guardada, unidade, erro);
  return !erro;
}

Resultado<> trocarNoMac(const fs::path& zip, const fs::path& executavel, const fs::path& dados,
                        const Limites& limites) {
  auto pacote = unidadeDoPrograma(executavel, true);
  if (!pacote) return std::unexpected(pacote.error());
  ApagarAoSair apagar{zip};
  fs::path lado = pastaAoLado(*pacote);

  auto ditto = processo::rodar({"ditto", "-x", "-k", zip.string(), lado.string()});
  if (!deuCerto(ditto)) {
    removerTudo(lado);
    return falha(formatar(kErroAbrirZip, motivo(ditto).c_str()));
  }
  fs::path novo = lado / kNomeDoApp;
  fs::path relativo = executavel.lexically_relative(*pacote);
  std::error_code erro;
  Resultado<> pronto = fs::exists(novo, erro) ? Resultado<>{} : falha(kSemApp);
  if (pronto) pronto = conferirAssinatura(*pacote, novo);
  if (pronto) pronto = provar(novo / relativo, dados, limites.Versao);
  if (!pronto) {
    removerTudo(lado);
    return pronto;
  }
  // The app is started by the system, not as our child; its standard output is named to "open".
  fs::path inicio = dados / "inicio-novo.txt";
  return instalar(*pacote, novo, lado, {"open", "-n", "--stdout", inicio.string(), pacote->string()}, inicio, true,
                  limites.Inicio);
}

Resultado<> trocarNoLinux(const fs::path& zip, const fs::path& executavel, const fs::path& dados,
                          const Limites& limites) {
  auto pasta = unidadeDoPrograma(executavel, false);
  if (!pasta) return std::unexpected(pasta.error());
  ApagarAoSair apagar{zip};
  fs::path lado = pastaAoLado(*pasta);

  fs::path nova = lado / kNomeDaPastaLinux;
  // The new copy starts from the same place inside the folder as the running one.
  fs::path relativo = executavel.lexically_relative(*pasta);
  Resultado<> pronto = qrv::desempacotarZip(zip, lado);
  if (!pronto) pronto = falha(formatar(kErroAbrirZip, pronto.error().texto.c_str()));
  if (pronto && (!temMarca(nova) || ::access((nova / relativo).c_str(), X_OK) != 0)) pronto = falha(kSemApp);
  if (pronto) pronto = provar(nova / relativo, dados, limites.Versao);
  if (!pronto) {
    removerTudo(lado);
    return pronto;
  }
  fs::path inicio = dados / "inicio-novo.txt";
  return instalar(*pasta, nova, lado, {(*pasta / relativo).string()}, inicio, false, limites.Inicio);
}

}  // namespace qrv::update
