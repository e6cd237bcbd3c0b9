#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "discovery/ssdp.h"
#include "discovery/tv.h"

// Whether an address that answered is a television, of which kind, and the Roku device
// information read over the remote-control port.
namespace qrv::discovery {

// A Roku's /query/device-info: the text of the root's children of these names, unchanged.
struct fichaRoku {
  std::string Nome;         // user-device-name
  std::string Amigavel;     // friendly-device-name
  std::string Marca;        // vendor-name
  std::string Modelo;       // model-name
  std::string Desenvolvdr;  // developer-enabled: exactly "true" when the developer mode is on
  std::string Tv;           // is-tv
  std::string Id;           // device-id: the set's own identity, whatever its address
  std::string ModoECP;      // ecp-setting-mode: "enabled", "limited", "permissive" or "disabled"
};

constexpr int kPortaRoku = 8060;

// A Roku whose "Control by mobile apps" is limited or off refuses key presses (403) while its
// device information and launching still work.
inline constexpr const char* kAvisoRokuLimitada =
    "Esta Roku não aceita teclas pela rede: no controle, abra Configurações › Sistema › Configurações avançadas › "
    "Controle por apps móveis e deixe o acesso à rede no modo padrão ou permissivo. Ou faça a sequência no controle: "
    "Home 3x, ↑ 2x, → ← → ← →.";
// Amazon's sticks on Vega OS run no Android and take no APK.
inline constexpr const char* kAvisoVega =
    "Esta Fire TV usa o Vega OS e só instala apps da loja da Amazon: o instalador não consegue pôr apps nela.";
// Ports 3000 and 3001 are also where many computers run a development web server.
inline constexpr const char* kAvisoTalvezLG =
    "Pode não ser uma TV LG: ela não se anunciou na rede e a porta do modo desenvolvedor (9922) está fechada.";

// Whether the device information says key presses are refused.
bool teclasLimitadas(const fichaRoku& ficha);
constexpr std::chrono::milliseconds kLimiteDaFicha{3000};
constexpr size_t kTetoDaFicha = 64 * 1024;

// GET http://<ip>:8060/query/device-info. Errors: the transport's text, "a Roku respondeu %d"
// for a status other than 200, or the XML reader's. Stateless; safe from any thread.
Resultado<fichaRoku> lerFichaRoku(const std::string& ip, std::chrono::milliseconds limite = kLimiteDaFicha);

// Reads a device-info document.
Resultado<fichaRoku> lerFicha(std::string_view xml);

// Whether classificar takes the address for a Roku, and so asks for its device information.
bool pareceRoku(const std::optional<std::vector<int>>& portas, const anuncio& visto);

using LeitorDeFicha = std::function<Resultado<fichaRoku>(const std::string& ip)>;

// The address's record, or nothing when it is not a television. `portas` (the probed ports that
// answered, absent when none did) is sorted and becomes the record's Portas. For a Roku
// candidate `lerFichaDaRoku` is asked, on this thread.
std::optional<TV> classificar(const std::string& ip, std::optional<std::vector<int>> portas, const anuncio& visto,
                              const LeitorDeFicha& lerFichaDaRoku = [](const std::string& ip) { return lerFichaRoku(ip); });

}  // namespace qrv::discovery
