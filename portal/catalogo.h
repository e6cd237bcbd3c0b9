#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "portal/lerjson.h"

// The TV apps the portal offers, with a built-in entry for when it cannot be read.
namespace qrv::portal {

// One catalogue entry; JSON keys are the field names in lower case.
struct appDaTV {
  std::string Chave, Nome, Resumo, Pacote, Versao;
  long long Numero = 0;  // Android version code, 0 when unknown
  std::string Cor, Icone, Baixar, Dica;
  bool LG = false;
  std::string Ipk;
  // The built-in entry, not one the portal listed; never read from nor written to an entry's JSON.
  bool Embutido = false;

  bool operator==(const appDaTV&) const = default;
};

// The catalogue document: {"apps": [...]}.
struct catalogoDeApps {
  std::vector<appDaTV> Apps;
};

// Entries kept from the portal's catalogue: far more than a publisher offers for televisions. The
// entries after them are skipped unread, so a hostile document cannot make the catalogue (or its
// answer) large.
inline constexpr size_t kAppsNoCatalogo = 500;

// The field tables the JSON reader fills.
std::array<Campo, 12> camposDe(appDaTV& app);
std::array<Campo, 1> camposDe(catalogoDeApps& catalogo);

// The main app's key; the only app with a Roku build and the one QRV_APK points at.
inline constexpr std::string_view kChaveTV = "tv";
// The kids' app's key.
inline constexpr std::string_view kChavePequenos = "pequenos";

// The entry used when the portal's catalogue cannot be read or is empty.
appDaTV appEmbutido();

// The portal's catalogue in its order (at most 8 s); the built-in entry alone when it cannot be
// read or lists nothing. Never empty. Calls that arrive while another call's read is under way
// wait for that read and get its catalogue; nothing is kept once it has ended, so any later call
// reads the portal again. Safe from any thread.
std::vector<appDaTV> appsDaTV();

// The catalogue entries whose Chave is among `chaves`, in catalogue order, each once. A key may
// itself hold several keys joined by ","; no keys at all selects the whole catalogue.
std::vector<appDaTV> escolhidos(const std::vector<std::string>& chaves);

// ASCII letters, digits, ".", "-" and "_" only, and not empty. A Chave names files in the data
// folder and a Pacote goes into commands on televisions, so an installer uses an entry only when
// both are usable.
bool textoUsavel(std::string_view texto);

// {"apps":[...]}, every entry with all twelve keys in field order, and "embutido":true after the
// list when the catalogue is the built-in entry (the portal could not be read). No "<", ">", "&"
// escaping and no final line feed: the web answer adds those.
std::string appsEmJSON(const std::vector<appDaTV>& apps);

}  // namespace qrv::portal
