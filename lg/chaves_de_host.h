#pragma once

#include <filesystem>
#include <string>

#include "base/erro.h"

// The SSH host keys recorded for the LG sets: one line per set address, "address key-type base64",
// in "tvs-lg-conhecidas" in the data folder. Reads and writes take turns within the process and
// across processes, and the file is replaced whole, never rewritten in place.
namespace qrv::lg {

inline constexpr const char* kArquivoDeChavesDeHost = "tvs-lg-conhecidas";

// What a user meets when a set's key no longer matches the recorded one, and the way out.
inline constexpr const char* kChaveMudou =
    "a identificação da TV em %s mudou desde a última instalação. Isso acontece quando o app Developer Mode é "
    "reinstalado, quando a TV é restaurada ou quando outra TV passa a usar o mesmo endereço. Se esta é a sua TV, "
    "abra \"Como preparar a LG\" no cartão dela, clique em \"Esquecer a chave desta TV\" e instale de novo";

std::filesystem::path arquivoDasChavesDeHost();

// The key type recorded for the address ("ssh-ed25519", "ssh-rsa"...); empty when none is.
std::string tipoDaChaveRegistrada(const std::string& ip);

// `registro` is "key-type base64". No entry for the address: it is recorded. The same entry:
// success. Another one: kChaveMudou, and the old entry stays. A data folder that cannot be
// written leaves the key unchecked, as on a first connection.
Resultado<> conferirChaveDeHost(const std::string& ip, const std::string& registro);

// Removes the address's entry, so that the next connection records the key it meets. An address
// with no entry is a success.
Resultado<> esquecerChaveDeHost(const std::string& ip);

}  // namespace qrv::lg
