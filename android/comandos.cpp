/*
 * Builds the adb command lines as plain data; nothing is executed here. Each builder goes through
 * one of two helpers: one puts the server port in front, the other builds on it by adding the
 * serial of one television. The builder supplies the adb words, the step's text and the kind of
 * limit, and callers hand the result to rodarAdb.
 */
#include "android/comandos.h"

namespace qrv::android {

namespace {

// The port comes first because adb takes its global options before the subcommand: {"version"}
// becomes -P 15037 version. passo is kept as a view, so its text must outlive the Comando; the
// builders below pass string literals.
Comando noServidor(std::initializer_list<std::string> resto, std::string_view passo, Limite prazo) {
  Comando c{.Args = {"-P", std::to_string(kPortaDoServidor)}, .Passo = passo, .Prazo = prazo};
  c.Args.insert(c.Args.end(), resto);
  return c;
}

// With serial S, {"get-state"} becomes -P 15037 -s S get-state.
Comando naTV(const std::string& serial, std::initializer_list<std::string> resto, std::string_view passo,
             Limite prazo) {
  Comando c = noServidor({"-s", serial}, passo, prazo);
  c.Args.insert(c.Args.end(), resto);
  return c;
}

}  // namespace

Comando cmdVersao() { return noServidor({"version"}, "ver a versão do adb", Limite::Versao); }
Comando cmdIniciar() { return noServidor({"start-server"}, "iniciar o servidor do adb", Limite::Servidor); }

Comando cmdConectar(const std::string& alvo) {
  return noServidor({"connect", alvo}, "conectar na TV", Limite::Conexao);
}

Comando cmdReconectar(const std::string& serial) {
  return noServidor({"connect", serial}, "conectar de novo na TV", Limite::Servidor);
}

Comando cmdDesconectar(const std::string& alvo) {
  return noServidor({"disconnect", alvo}, "desconectar da TV", Limite::Servidor);
}

Comando cmdParear(const std::string& alvo, const std::string& codigo) {
  // Without the code after the target adb asks for it ("Enter pairing code: ") and reads it from
  // standard input, where `ps` cannot show it.
  Comando c = noServidor({"pair", alvo}, "parear com a TV", Limite::Servidor);
  // The newline ends the line adb reads, as Enter would at the prompt.
  c.Entrada = codigo + "\n";
  return c;
}

Comando cmdServicosMdns() {
  return noServidor({"mdns", "services"}, "procurar a depuração sem fio na rede", Limite::Servidor);
}

Comando cmdEstado(const std::string& serial) {
  return naTV(serial, {"get-state"}, "perguntar o estado da TV", Limite::Servidor);
}

Comando cmdNumeroDeSerie(const std::string& serial) {
  return naTV(serial, {"shell", "getprop", "ro.serialno"}, "ler o número de série da TV", Limite::NaTV);
}

// adb joins the words after shell with spaces and the set's shell parses them again, so && acts as
// an operator there and pacote must be a plain word.
Comando cmdPacoteNaTV(const std::string& serial, const std::string& pacote) {
  // One run for both questions: the set's shell runs dumpsys only when pm path found the package.
  return naTV(serial, {"shell", "pm", "path", pacote, "&&", "dumpsys", "package", pacote}, "procurar o app na TV",
              Limite::NaTV);
}

Comando cmdDadosDoPacote(const std::string& serial, const std::string& pacote) {
  return naTV(serial, {"shell", "dumpsys", "package", pacote}, "ler a versão do app na TV", Limite::NaTV);
}

Comando cmdInstalar(const std::string& serial, const std::string& apk) {
  // -r lets an app already on the set be replaced, keeping its data.
  return naTV(serial, {"install", "-r", apk}, "instalar o app na TV", Limite::Instalacao);
}

Comando cmdPermitir(const std::string& serial, const std::string& pacote, std::string_view operacao) {
  return naTV(serial, {"shell", "appops", "set", pacote, std::string(operacao), "allow"}, "liberar uma permissão do app",
              Limite::NaTV);
}

Comando cmdDono(const std::string& serial, const std::string& pacote) {
  // The leading dot is short for the package itself: for package a.b the component a.b/.Dono means
  // the class a.b.Dono.
  return naTV(serial, {"shell", "dpm", "set-device-owner", pacote + "/.Dono"}, "tornar o app dono da TV",
              Limite::NaTV);
}

Comando cmdListarDonos(const std::string& serial) {
  return naTV(serial, {"shell", "dpm", "list-owners"}, "perguntar quem é o dono da TV", Limite::NaTV);
}

Comando cmdEstadoDasPoliticas(const std::string& serial) {
  return naTV(serial, {"shell", "dumpsys", "device_policy"}, "perguntar quem é o dono da TV", Limite::NaTV);
}

Comando cmdAbrir(const std::string& serial, const std::string& pacote, std::string_view categoria) {
  // The final 1 is monkey's event count: a single event is enough to start the activity.
  return naTV(serial, {"shell", "monkey", "-p", pacote, "-c", std::string(categoria), "1"}, "abrir o app na TV",
              Limite::NaTV);
}

}  // namespace qrv::android
