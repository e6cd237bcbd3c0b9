#include "discovery/classificar.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "base/http.h"
#include "base/texto.h"
#include "discovery/xml.h"

namespace qrv::discovery {

namespace {

bool contem(const std::string& texto, std::string_view parte) { return texto.find(parte) != std::string::npos; }

template <size_t N>
bool contemAlgum(const std::string& texto, const std::array<std::string_view, N>& partes) {
  return std::ranges::any_of(partes, [&](std::string_view parte) { return contem(texto, parte); });
}

bool respondeu(const std::optional<std::vector<int>>& portas, std::initializer_list<int> quais) {
  if (!portas) return false;
  return std::ranges::any_of(quais, [&](int porta) { return std::ranges::find(*portas, porta) != portas->end(); });
}

// Announcements that name themselves as something other than a television, by UPnP device type
// or model: a router (InternetGatewayDevice), a printer, a media server (minidlna, VLC, a NAS),
// a lamp bridge ("Philips hue bridge 2012", "Philips hue bridge 2015"). Their texts are no
// markers ("philips" is one): only the ports can make such an address a television.
constexpr std::array<std::string_view, 3> kTiposQueNaoSaoTV{
    "urn:schemas-upnp-org:device:internetgatewaydevice:", "urn:schemas-upnp-org:device:printer:",
    "urn:schemas-upnp-org:device:mediaserver:"};
constexpr std::array<std::string_view, 1> kModelosQueNaoSaoTV{"hue bridge"};

bool outraCoisa(const anuncio& visto) {
  const std::string tipo = minusculas(visto.tipo);
  return std::ranges::any_of(kTiposQueNaoSaoTV, [&](std::string_view t) { return tipo.starts_with(t); }) ||
         contemAlgum(minusculas(visto.modelo), kModelosQueNaoSaoTV);
}

// The announcement as far as it speaks for a television: nothing for one that is something else.
const anuncio& comoTV(const anuncio& visto) {
  static const anuncio nada;
  return outraCoisa(visto) ? nada : visto;
}

// Amazon's sticks on Vega OS, by build model (the Fire TV Stick 4K Select of 2025, the Fire TV
// Stick 4K of 2026 and the Fire TV Stick HD of 2026) or by the name they are sold under.
constexpr std::array<std::string_view, 3> kModelosVega{"AFTCA002", "AFTCR001", "AFTCL001"};
constexpr std::array<std::string_view, 2> kMarcadoresVega{"vega os", "fire tv stick 4k select"};

bool ehVega(const anuncio& visto, const std::string& marcador) {
  const std::string modelo = maiusculas(aparar(visto.modelo));
  return std::ranges::find(kModelosVega, modelo) != kModelosVega.end() || contemAlgum(marcador, kMarcadoresVega);
}

// Every text the device gave, in lower case, where the make and platform markers are sought.
std::string textoMarcador(const anuncio& visto) {
  return minusculas(visto.marca) + " " + minusculas(visto.nome) + " " + minusculas(visto.modelo) + " " +
         minusculas(visto.servidor);
}

void completarComFicha(TV& tv, const LeitorDeFicha& lerFichaDaRoku) {
  auto ficha = lerFichaDaRoku(tv.IP);
  if (!ficha) return;
  tv.Pronta = ficha->Desenvolvdr == "true";
  if (teclasLimitadas(*ficha)) tv.Aviso = kAvisoRokuLimitada;
  if (!ficha->Nome.empty()) tv.Nome = ficha->Nome;
  else if (!ficha->Amigavel.empty()) tv.Nome = ficha->Amigavel;
  if (!ficha->Marca.empty()) tv.Marca = ficha->Marca + " Roku TV";
  if (!ficha->Modelo.empty()) tv.Modelo = ficha->Modelo;
}

void marcaSeVazia(TV& tv, const char* marca) {
  if (tv.Marca.empty()) tv.Marca = marca;
}

}  // namespace

bool teclasLimitadas(const fichaRoku& ficha) {
  const std::string modo = minusculas(aparar(ficha.ModoECP));
  return modo == "limited" || modo == "disabled";
}

bool pareceRoku(const std::optional<std::vector<int>>& portas, const anuncio& visto) {
  return respondeu(portas, {8060}) || contem(textoMarcador(comoTV(visto)), "roku");
}

Resultado<fichaRoku> lerFicha(std::string_view xml) {
  auto campos = textosDosFilhos(xml, {});
  if (!campos) return std::unexpected(campos.error());
  auto campo = [&](const char* nome) {
    auto achado = campos->find(nome);
    return achado == campos->end() ? std::string() : achado->second;
  };
  return fichaRoku{.Nome = campo("user-device-name"),
                   .Amigavel = campo("friendly-device-name"),
                   .Marca = campo("vendor-name"),
                   .Modelo = campo("model-name"),
                   .Desenvolvdr = campo("developer-enabled"),
                   .Tv = campo("is-tv"),
                   .Id = campo("device-id"),
                   .ModoECP = campo("ecp-setting-mode")};
}

Resultado<fichaRoku> lerFichaRoku(const std::string& ip, std::chrono::milliseconds limite) {
  // The address goes into a URL: only a plain IPv4 text may, so that nothing else can be named.
  in_addr ignorado{};
  if (::inet_pton(AF_INET, ip.c_str(), &ignorado) != 1) return falha("endereço inválido: " + ip);
  http::Pedido pedido;
  pedido.Endereco = formatar("http://%s:%d/query/device-info", ip.c_str(), kPortaRoku);
  pedido.Limite = limite;
  pedido.Teto = kTetoDaFicha;
  auto resposta = http::obter(pedido);
  if (!resposta) return std::unexpected(resposta.error());
  if (resposta->Status != 200) return falha(formatar("a Roku respondeu %ld", resposta->Status));
  return lerFicha(resposta->Corpo);
}

std::optional<TV> classificar(const std::string& ip, std::optional<std::vector<int>> portas, const anuncio& visto,
                              const LeitorDeFicha& lerFichaDaRoku) {
  if (portas) std::ranges::sort(*portas);
  // The name and make are shown whatever the device is; only a television's texts decide.
  const anuncio& daTV = comoTV(visto);
  const std::string marcador = textoMarcador(daTV);
  TV tv{.IP = ip, .Nome = visto.nome, .Marca = visto.marca, .Modelo = visto.modelo, .Tipo = {}, .Pronta = false,
        .Portas = std::move(portas)};

  constexpr std::array<std::string_view, 2> kLG{"lg electronics", "webos"};
  constexpr std::array<std::string_view, 2> kWhale{"whale", "zeasn"};
  constexpr std::array<std::string_view, 7> kAndroid{"amazon", "google", "android", "sony", "tcl", "philips", "xiaomi"};

  if (pareceRoku(tv.Portas, visto)) {
    tv.Tipo = "roku";
    completarComFicha(tv, lerFichaDaRoku);
    marcaSeVazia(tv, "Roku");
  } else if (contemAlgum(marcador, kLG) || respondeu(tv.Portas, {9922, 3000, 3001})) {
    tv.Tipo = "lg";
    tv.Pronta = respondeu(tv.Portas, {9922});
    marcaSeVazia(tv, "LG");
    // Without its announcement or its developer port, 3000 or 3001 is all an LG and a
    // computer's web server have in common.
    if (!tv.Pronta && !contemAlgum(marcador, kLG)) tv.Aviso = kAvisoTalvezLG;
  } else if (contemAlgum(marcador, kWhale) || minusculas(daTV.marca).starts_with("efl")) {
    tv.Tipo = "whale";
    marcaSeVazia(tv, "Whale OS");
  } else if (contem(marcador, "samsung") || respondeu(tv.Portas, {8001, 8002})) {
    tv.Tipo = "samsung";
    marcaSeVazia(tv, "Samsung");
  } else if (respondeu(tv.Portas, {5555, 8008, 8009}) || contemAlgum(marcador, kAndroid)) {
    tv.Tipo = "android";
    tv.Pronta = respondeu(tv.Portas, {5555});
    if (contem(marcador, "amazon") || maiusculas(daTV.modelo).starts_with("AFT")) tv.Marca = "Amazon Fire TV";
    if (ehVega(daTV, marcador)) {
      tv.Tipo = "vega";
      tv.Pronta = false;
      tv.Marca = "Amazon Fire TV";
      tv.Aviso = kAvisoVega;
    }
  } else {
    return std::nullopt;
  }
  if (tv.Nome.empty()) tv.Nome = nomeProvisorio(ip);
  return tv;
}

}  // namespace qrv::discovery
