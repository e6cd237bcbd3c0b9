#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The SSDP search: M-SEARCH to the UPnP multicast group, the answers' SERVER and LOCATION
// headers, and the device description that each LOCATION names.
namespace qrv::discovery {

// What the search learned about one device. `servidor` holds the SERVER values the device sent,
// each preceded by one space, in arrival order, cut at kTetoDoServidor bytes. `udn` (the device's
// UPnP identity, which outlives a new address) and `tipo` (its deviceType) come from the
// description like the first three.
struct anuncio {
  std::string nome, marca, modelo, servidor, udn, tipo;
};

// The make and platform markers sought in SERVER values are short and come in the first answers;
// the cap keeps a sender flooding answers from growing the text without bound.
constexpr size_t kTetoDoServidor = 4096;
// A LAN holds far fewer devices; the bound only keeps a flood of forged senders from making
// thousands of description threads.
constexpr size_t kRemetentesNoMaximo = 1024;

constexpr std::chrono::milliseconds kEscutaSSDP{3500};
// Multicast sent back to back over Wi-Fi is often lost together: the search is sent again this
// long after the first round.
constexpr std::chrono::milliseconds kSegundaRodada{1000};
constexpr std::chrono::milliseconds kLimiteDaDescricao{2500};
constexpr size_t kTetoDaDescricao = 256 * 1024;
constexpr size_t kTamanhoDoDatagrama = 4096;

struct limitesSSDP {
  std::chrono::milliseconds Escuta = kEscutaSSDP;         // listening after the requests
  std::chrono::milliseconds Descricao = kLimiteDaDescricao;  // each description request, whole
  size_t Teto = kTetoDaDescricao;                          // description bytes read at most
  std::chrono::milliseconds Rodada = kSegundaRodada;       // from the first round to the second
};

// Called, from a description thread, as each device's description is read, with the SERVER values
// its answers held so far (the map returned at the end has them all).
using AoAnunciar = std::function<void(const std::string& ip, const anuncio& lido)>;

// Device address (dotted decimal, the sender of the answer) to what it announced. Only devices
// that sent a LOCATION whose description has a friendlyName are in it. Each description is asked
// for as soon as its LOCATION arrives. The search goes out from each of `saidas` (this computer's
// IPv4 addresses on the local networks), or by the system's default route when there is none;
// answers are heard from any interface. Never fails; blocks for the listening time, or until the
// slowest description request started within it ends.
std::map<std::string, anuncio> ouvirSSDP(const std::vector<std::string>& saidas, const limitesSSDP& limites = {},
                                         const AoAnunciar& aoAnunciar = {});

// The same from every address of enderecosProprios().
std::map<std::string, anuncio> ouvirSSDP(const limitesSSDP& limites = {}, const AoAnunciar& aoAnunciar = {});

// The headers of one SSDP answer that the search uses.
struct cabecalhosSSDP {
  std::string Servidores;                // " " + each SERVER value, in order
  std::optional<std::string> Endereco;  // the first LOCATION value
};

// Reads one datagram's text: lines end in "\r\n", names are compared without regard to case and
// trimmed like the values; a line without ":" is skipped.
cabecalhosSSDP lerCabecalhosSSDP(std::string_view datagrama);

// Reads a UPnP device description: friendlyName, manufacturer, modelName, UDN and deviceType
// under the root's "device" child, by local name. Empty when the text is not XML or has no friendlyName.
std::optional<anuncio> lerDescricao(std::string_view xml);

}  // namespace qrv::discovery
