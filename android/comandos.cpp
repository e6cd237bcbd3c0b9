#include "android/comandos.h"

namespace qrv::android {

namespace {

Argumentos naTV(const std::string& serial, std::initializer_list<std::string> resto) {
  Argumentos lista{"-s", serial};
  lista.insert(lista.end(), resto);
  return lista;
}

}  // namespace

Argumentos argsIniciar() { return {"start-server"}; }
Argumentos argsVersao() { return {"version"}; }
Argumentos argsConectar(const std::string& alvo) { return {"connect", alvo}; }
Argumentos argsParear(const std::string& alvo, const std::string& codigo) { return {"pair", alvo, codigo}; }
Argumentos argsServicosMdns() { return {"mdns", "services"}; }
Argumentos argsEstado(const std::string& serial) { return naTV(serial, {"get-state"}); }

Argumentos argsCaminhoDoPacote(const std::string& serial, const std::string& pacote) {
  return naTV(serial, {"shell", "pm", "path", pacote});
}

Argumentos argsDadosDoPacote(const std::string& serial, const std::string& pacote) {
  return naTV(serial, {"shell", "dumpsys", "package", pacote});
}

Argumentos argsInstalar(const std::string& serial, const std::string& apk) {
  return naTV(serial, {"install", "-r", apk});
}

Argumentos argsPermitir(const std::string& serial, const std::string& pacote, std::string_view operacao) {
  return naTV(serial, {"shell", "appops", "set", pacote, std::string(operacao), "allow"});
}

Argumentos argsDono(const std::string& serial, const std::string& pacote) {
  return naTV(serial, {"shell", "dpm", "set-device-owner", pacote + "/.Dono"});
}

Argumentos argsAbrir(const std::string& serial, const std::string& pacote, std::string_view categoria) {
  return naTV(serial, {"shell", "monkey", "-p", pacote, "-c", std::string(categoria), "1"});
}

}  // namespace qrv::android
