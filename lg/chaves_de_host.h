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

// Beyond this the file is no file of ours: it is neither read nor rewritten.
inline constexpr size_t kTetoDasChavesDeHost = 1024 * 1024;
// The file exists but cannot be read whole: no key can be checked against it, and it is left as
// it is rather than rewritten from a part. The file's path and the system's reason follow.
inline constexpr const char* kChavesIlegiveis =
    "não consegui ler o arquivo das chaves das TVs LG (%s: %s), então não dá para conferir se esta é a mesma TV. "
    "O arquivo ficou como estava: se ele não for mais necessário, apague-o e instale de novo";

std::filesystem::path arquivoDasChavesDeHost();

// What is recorded for the address, "key-type base64"; empty when nothing is. Read once per
// connection: its key type is offered first, and the key met is checked against it.
Resultado<std::string> chaveDeHostRegistrada(const std::string& ip);

// The key type of a record ("ssh-ed25519", "ssh-rsa"...).
std::string tipoDoRegistro(const std::string& registro);

// `registro` is "key-type base64" as met on this connection, `registrada` what
// chaveDeHostRegistrada answered before it. The same: success. Another one: kChaveMudou. None:
// the key is recorded, unless another connection recorded one for the address meanwhile, which
// is then checked instead. A data folder that cannot be written leaves the key unchecked, as on
// a first connection.
Resultado<> conferirChaveDeHost(const std::string& ip, const std::string& registro, const std::string& registrada);

// Removes the address's entry, so that the next connection records the key it meets. An address
// with no entry is a success.
Resultado<> esquecerChaveDeHost(const std::string& ip);

}  // namespace qrv::lg
