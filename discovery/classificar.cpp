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

// Every text the device gave, in lower case, where the make and platform markers are sought.
std::string textoMarcador(const anuncio& visto) {
  return minusculas(visto.marca) + " " + minusculas(visto.nome) + " " + minusculas(visto.modelo) + " " +
         minusculas(visto.servidor);
}

void completarComFicha(TV& tv, const LeitorDeFicha& lerFichaDaRoku) {
  auto ficha = lerFichaDaRoku(tv.IP);
  if (!ficha) return;
  tv.Pronta = ficha->Desenvolvdr == "true";
  if (!ficha->Nome.empty()) tv.Nome = ficha->Nome;
  else if (!ficha->Amigavel.empty()) tv.Nome = ficha->Amigavel;
  if (!ficha->Marca.empty()) tv.Marca = ficha->Marca + " Roku TV";
  if (!ficha->Modelo.empty()) tv.Modelo = ficha->Modelo;
}

void marcaSeVazia(TV& tv, const char* marca) {
  if (tv.Marca.empty()) tv.Marca = marca;
}

}  // namespace

bool pareceRoku(const std::optional<std::vector<int>>& portas, const anuncio& visto) {
  return respondeu(portas, {8060}) || contem(textoMarcador(visto), "roku");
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
  const std::string marcador = textoMarcador(visto);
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
  } else if (contemAlgum(marcador, kWhale) || minusculas(visto.marca).starts_with("efl")) {
    tv.Tipo = "whale";
    marcaSeVazia(tv, "Whale OS");
  } else if (contem(marcador, "samsung") || respondeu(tv.Portas, {8001, 8002})) {
    tv.Tipo = "samsung";
    marcaSeVazia(tv, "Samsung");
  } else if (respondeu(tv.Portas, {5555, 8008, 8009}) || contemAlgum(marcador, kAndroid)) {
    tv.Tipo = "android";
    tv.Pronta = respondeu(tv.Portas, {5555});
    if (contem(marcador, "amazon") || maiusculas(visto.modelo).starts_with("AFT")) tv.Marca = "Amazon Fire TV";
  } else {
    return std::nullopt;
  }
  if (tv.Nome.empty()) tv.Nome = "TV em " + ip;
  return tv;
}

}  // namespace qrv::discovery
