/*
 * Takes one set from its address to a launched app, reporting each stage through the callback. The
 * set's description comes first, since it decides whether the run can continue or must stop for
 * the user to enable developer mode. Then the installed and published versions are compared: equal
 * ones need only a launch, otherwise the package is downloaded, uploaded and launched. No download
 * starts before developer mode is on and a password is given.
 */
#include "roku/instalar.h"

#include "base/plataforma.h"
#include "base/texto.h"
#include "discovery/classificar.h"
#include "portal/baixar_compartilhado.h"
#include "portal/lerjson.h"
#include "portal/portal.h"
#include "portal/versoes.h"
#include "roku/formulario.h"

namespace qrv::roku {

namespace {

constexpr const char* kSemRoku = "não achei uma Roku em %s (porta 8060): confira o IP e se a TV está ligada";
constexpr const char* kEncontrada = "Roku encontrada: ";
constexpr const char* kAbrindoModo =
    "O modo desenvolvedor ainda está desligado. Abrindo a tela dele na TV (Home 3x, ↑ 2x, → ← → ← →)...";
constexpr const char* kTeclasRecusadas =
    "A TV não aceitou as teclas pela rede (Configurações › Sistema › Configurações avançadas › Controle por apps "
    "móveis). Faça a sequência no controle.";
constexpr const char* kTermineNaTV =
    "na TV, escolha \"Enable installer and restart\", aceite o contrato e crie uma senha. Depois que ela reiniciar, "
    "escreva a senha aqui e clique em Instalar de novo";
constexpr const char* kSemSenha = "escreva a senha do modo desenvolvedor da TV";
constexpr const char* kJaTem = "%s: a TV já tem a versão mais nova (%s). Abrindo...";
constexpr const char* kTrocar = "%s: na TV está a %s, vou trocar pela %s.";
constexpr const char* kVersaoDoPortal = "do portal (ele não informou o número)";
constexpr const char* kBaixando = "Baixando o app para Roku...";
constexpr const char* kMandando = "Mandando para a TV...";
constexpr const char* kRecusou = "a TV recusou a instalação: %s";
constexpr const char* kInstalou = "A TV recebeu o app e terminou de instalar.";
constexpr const char* kIgual = "A TV já tinha este mesmo pacote do app: nada foi trocado.";
constexpr const char* kRecebeu = "A TV recebeu o app.";
constexpr const char* kQRCode =
    "%s: na TV aparece um QR code: leia com o celular para ligar a TV à sua conta. O botão Home da "
    "Roku sai do app.";

// The developer installer's own English messages of an accepted upload, said for the user.
const char* oQueATVDisse(const std::string& texto) {
  // Identical is tested first, so a text holding both phrases is reported as nothing changed; any
  // other wording gets the neutral message.
  if (texto.find("Identical") != std::string::npos) return kIgual;
  if (texto.find("Install Success") != std::string::npos) return kInstalou;
  return kRecebeu;
}

std::string nomeDaTV(const discovery::fichaRoku& ficha) {
  // Amigavel stands in when Nome is empty, and the trim drops the spaces that empty fields leave
  // at the ends.
  const std::string& nome = ficha.Nome.empty() ? ficha.Amigavel : ficha.Nome;
  return std::string(aparar(nome + " " + ficha.Marca + " " + ficha.Modelo));
}

}  // namespace

Resultado<> instalarRoku(const std::string& ip, const std::string& senha, const Relatar& relatar,
                         const ajustesDaInstalacao& ajustes) {
  auto ficha = discovery::lerFichaRoku(ip);
  if (!ficha) return falha(formatar(kSemRoku, ip.c_str()));
  relatar(kEncontrada + nomeDaTV(*ficha));

  // Anything but "true", an empty value included, counts as off. This block ends in failure even
  // when every key was accepted, because the user still has to finish on the TV and call again
  // with the password.
  if (ficha->Desenvolvdr != "true") {
    // A set that limits control by mobile apps refuses every key: the remote is the way left.
    if (discovery::teclasLimitadas(*ficha)) {
      relatar(discovery::kAvisoRokuLimitada);
      return falha(kTermineNaTV);
    }
    relatar(kAbrindoModo);
    if (auto teclas = abrirModoDesenvolvedorRoku(ip, ajustes.esperar); !teclas) {
      // 403 is the set's answer in that limited mode ("ECP command not allowed in Limited mode").
      relatar(teclas.error().texto.ends_with("(403)") ? discovery::kAvisoRokuLimitada : kTeclasRecusadas);
    }
    return falha(kTermineNaTV);
  }
  if (senha.empty()) return falha(kSemSenha);

  portal::versaoDoApp publicada;
  // A failed read resets the whole struct, so from here on an empty Versao means the published
  // version is unknown: the equality shortcut is skipped and the install goes ahead.
  if (!portal::lerJSON(portal::enderecoDoPortal(portal::kCaminhoVersaoRoku), publicada)) publicada = {};
  // Empty for a set without the app and for a query that failed; both go on to the upload, without
  // the line about replacing.
  const std::string instalada = versaoNaRoku(ip);

  // The texts are compared for equality, not order: 1.2.3 on the set is replaced by a published
  // 1.2.2, and "1.2" differs from "1.2.0".
  if (!instalada.empty() && !publicada.Versao.empty() && instalada == publicada.Versao) {
    relatar(formatar(kJaTem, ajustes.nome.c_str(), publicada.Mostra.c_str()));
    teclaOuAbrir(ip);
    return {};
  }
  // Without the portal's version document the package is still its latest; the line says so.
  if (!instalada.empty())
    relatar(formatar(kTrocar, ajustes.nome.c_str(), instalada.c_str(), publicada.Versao.empty() ? kVersaoDoPortal : publicada.Versao.c_str()));

  relatar(kBaixando);
  auto pasta = plataforma::garantirPastaDeDados();
  if (!pasta) return std::unexpected(pasta.error());
  // Sets of a shop installing the same version at once share one download; the file stays until
  // the last of them has sent it.
  auto pacote = portal::baixarCompartilhado(portal::enderecoDoPortal(portal::kCaminhoZipRoku), publicada.Versao, *pasta,
                                            std::string(kNomeDoPacote), portal::kAssinaturaZip,
                                            portal::kLimiteDownload, kMaiorPacoteRoku);
  if (!pacote) return std::unexpected(pacote.error());

  relatar(kMandando);
  // The first star opens the Resultado, the second the shared download. pacote stays in scope
  // until the function returns, so the file is still held if the upload is repeated as Install.
  auto resposta = enviarZipRoku(ip, senha, **pacote, ajustes.limiteEnvio);
  if (!resposta) return std::unexpected(resposta.error());
  // A refusal arrives inside a successful result, so it needs its own check before success is
  // reported.
  if (!resposta->Recusa.empty()) return falha(formatar(kRecusou, resposta->Recusa.c_str()));

  relatar(oQueATVDisse(resposta->Texto));
  // The launch reports nothing back; the success returned below rests on the accepted upload.
  teclaOuAbrir(ip);
  relatar(formatar(kQRCode, ajustes.nome.c_str()));
  return {};
}

}  // namespace qrv::roku
