#pragma once

#include <filesystem>
#include <string>

namespace qrv::shell {

// The file, in the data folder, that sends a browser on to the page.
std::filesystem::path arquivoDeAbrir();

// Opens the page address in a browser window without putting the address in any command line:
// every local user can read another's (ps, /proc), and the address carries the secret. The
// browser is given instead the file above, readable by this user alone, which sends it on to the
// address. Replaced whole on every call, so a second start may call it again for the running
// copy's address. Failures are silent: the start line still shows the address.
void abrirPagina(const std::string& endereco);

}  // namespace qrv::shell
