#include "discovery/classificar.h"

#include <gtest/gtest.h>

#include "tests/discovery/imprimir.h"

namespace qrv::discovery {
namespace {

using Portas = std::optional<std::vector<int>>;
const std::string kIP = "192.168.0.50";

TV tv(std::string nome, std::string marca, std::string modelo, std::string tipo, bool pronta, Portas portas) {
  return {.IP = kIP, .Nome = std::move(nome), .Marca = std::move(marca), .Modelo = std::move(modelo),
          .Tipo = std::move(tipo), .Pronta = pronta, .Portas = std::move(portas)};
}

anuncio ssdp(std::string nome, std::string marca, std::string modelo, std::string servidor = "", std::string tipo = "") {
  return {.nome = std::move(nome), .marca = std::move(marca), .modelo = std::move(modelo), .servidor = std::move(servidor),
          .udn = {}, .tipo = std::move(tipo)};
}

TV comAviso(TV tv, const char* aviso) {
  tv.Aviso = aviso;
  return tv;
}

Resultado<fichaRoku> comModo(Resultado<fichaRoku> f, std::string modo) {
  f->ModoECP = std::move(modo);
  return f;
}

Resultado<fichaRoku> ficha(std::string nome, std::string amigavel, std::string marca, std::string modelo, std::string dev) {
  return fichaRoku{.Nome = std::move(nome), .Amigavel = std::move(amigavel), .Marca = std::move(marca),
                   .Modelo = std::move(modelo), .Desenvolvdr = std::move(dev), .Tv = "true"};
}

TEST(Classificar, RegrasEmOrdem) {
  const Resultado<fichaRoku> semFicha = falha("Couldn't connect to server");
  const Resultado<fichaRoku> sala = ficha("Sala", "Sala de TV", "TCL", "43S5200", "true");
  struct Caso {
    const char* nome;
    Portas portas;
    anuncio visto;
    Resultado<fichaRoku> lida;
    std::optional<TV> esperado;
    bool pedeFicha;
  };
  const Caso casos[] = {
      {"only 8060, device info unreadable", std::vector{8060}, {}, semFicha,
       tv("TV em " + kIP, "Roku", "", "roku", false, std::vector{8060}), true},
      {"8060 with device info, developer mode on", std::vector{8060}, {}, sala,
       tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}), true},
      {"8060 and 9922: Roku comes first", std::vector{9922, 8060}, {}, sala,
       tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060, 9922}), true},
      {"empty user name: friendly name shown", std::vector{8060}, {}, ficha("", "Quarto", "TCL", "", "true"),
       tv("Quarto", "TCL Roku TV", "", "roku", true, std::vector{8060}), true},
      {"no names in device info: SSDP name stays", std::vector{8060}, ssdp("Roku Express", "Roku", "3930X"),
       ficha("", "", "", "", "false"), tv("Roku Express", "Roku", "3930X", "roku", false, std::vector{8060}), true},
      {"developer-enabled True is not true", std::vector{8060}, {}, ficha("Sala", "", "", "", "True"),
       tv("Sala", "Roku", "", "roku", false, std::vector{8060}), true},
      {"developer-enabled other word", std::vector{8060}, {}, ficha("Sala", "", "", "", "yes"),
       tv("Sala", "Roku", "", "roku", false, std::vector{8060}), true},
      {"no vendor: SSDP make stays", std::vector{8060}, ssdp("", "Hisense", ""), ficha("", "", "", "", "false"),
       tv("TV em " + kIP, "Hisense", "", "roku", false, std::vector{8060}), true},
      {"SSDP only, roku in SERVER in capitals", std::nullopt, ssdp("Quarto", "", "", " ROKU/11.5.0 UPnP/1.0"), semFicha,
       tv("Quarto", "Roku", "", "roku", false, std::nullopt), true},
      {"LG by 3000 alone: maybe a computer's web server", std::vector{3000}, {}, semFicha,
       comAviso(tv("TV em " + kIP, "LG", "", "lg", false, std::vector{3000}), kAvisoTalvezLG), false},
      {"3000 beside another device's announcement: still unconfirmed", std::vector{3000},
       ssdp("Estúdio", "Raspberry Pi", "Pi 4"), semFicha,
       comAviso(tv("Estúdio", "Raspberry Pi", "Pi 4", "lg", false, std::vector{3000}), kAvisoTalvezLG), false},
      {"3000 with the LG announcement: confirmed", std::vector{3000}, ssdp("[LG] webOS TV", "LG Electronics", "LG TV"),
       semFicha, tv("[LG] webOS TV", "LG Electronics", "LG TV", "lg", false, std::vector{3000}), false},
      {"LG by 3000 with 9922", std::vector{9922, 3000}, {}, semFicha,
       tv("TV em " + kIP, "LG", "", "lg", true, std::vector{3000, 9922}), false},
      {"LG by 3001 alone", std::vector{3001}, {}, semFicha,
       comAviso(tv("TV em " + kIP, "LG", "", "lg", false, std::vector{3001}), kAvisoTalvezLG), false},
      {"LG by SSDP make only", std::nullopt, ssdp("[LG] webOS TV", "LG Electronics", "LG TV"), semFicha,
       tv("[LG] webOS TV", "LG Electronics", "LG TV", "lg", false, std::nullopt), false},
      {"LG marker beats Samsung port", std::vector{8001}, ssdp("TV", "", "", " WebOS/4.1.0 UPnP/1.0"), semFicha,
       tv("TV", "LG", "", "lg", false, std::vector{8001}), false},
      {"Whale by EFL make, any case", std::nullopt, ssdp("Smart TV 43", "eFL", "EL43S"), semFicha,
       tv("Smart TV 43", "eFL", "EL43S", "whale", false, std::nullopt), false},
      {"Whale by zeasn in SERVER", std::vector{8008}, ssdp("TV", "", "", " Linux ZEASN/2.0"), semFicha,
       tv("TV", "Whale OS", "", "whale", false, std::vector{8008}), false},
      {"EFL only counts at the start of the make", std::nullopt, ssdp("TV", "Brand EFL", ""), semFicha, std::nullopt,
       false},
      {"Samsung by 8001 and 8002", std::vector{8002, 8001}, {}, semFicha,
       tv("TV em " + kIP, "Samsung", "", "samsung", false, std::vector{8001, 8002}), false},
      {"Samsung by make beats an Android port", std::vector{8008},
       ssdp("[TV] Samsung 7 Series", "Samsung Electronics", "UE55TU7000"), semFicha,
       tv("[TV] Samsung 7 Series", "Samsung Electronics", "UE55TU7000", "samsung", false, std::vector{8008}), false},
      {"Android by 8008 and 8009", std::vector{8009, 8008}, {}, semFicha,
       tv("TV em " + kIP, "", "", "android", false, std::vector{8008, 8009}), false},
      {"Android by 8008 and 8009 with 5555", std::vector{8009, 5555, 8008}, {}, semFicha,
       tv("TV em " + kIP, "", "", "android", true, std::vector{5555, 8008, 8009}), false},
      {"Fire TV by AFT model in any case", std::vector{5555}, ssdp("Fire TV", "", "aftmm"), semFicha,
       tv("Fire TV", "Amazon Fire TV", "aftmm", "android", true, std::vector{5555}), false},
      {"Fire TV by amazon make", std::nullopt, ssdp("Fire TV Stick", "Amazon", "AFTKA"), semFicha,
       tv("Fire TV Stick", "Amazon Fire TV", "AFTKA", "android", false, std::nullopt), false},
      {"Sony by SSDP only", std::nullopt, ssdp("BRAVIA 4K VH2", "Sony", "BRAVIA 4K VH2"), semFicha,
       tv("BRAVIA 4K VH2", "Sony", "BRAVIA 4K VH2", "android", false, std::nullopt), false},
      {"Philips by SSDP only", std::nullopt, ssdp("Philips TV", "Philips", "55PUG7906"), semFicha,
       tv("Philips TV", "Philips", "55PUG7906", "android", false, std::nullopt), false},
      {"tcl inside a longer word", std::nullopt, ssdp("Hotclub", "", ""), semFicha,
       tv("Hotclub", "", "", "android", false, std::nullopt), false},
      {"router", std::nullopt, ssdp("Archer C6", "TP-Link", "Archer C6", " Linux/3.10.14, UPnP/1.0"), semFicha,
       std::nullopt, false},
      {"printer", std::nullopt, ssdp("HP DeskJet 2700", "HP", "DeskJet 2700 series", " HP HTTP Server"), semFicha,
       std::nullopt, false},
      {"media renderer", std::nullopt, ssdp("Denon AVR-X1600H", "Denon", "AVR-X1600H"), semFicha, std::nullopt, false},
      // Control by mobile apps, as the device information names its modes.
      {"Roku limiting control by mobile apps", std::vector{8060}, {}, comModo(sala, "limited"),
       comAviso(tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}), kAvisoRokuLimitada), true},
      {"Roku with control by mobile apps off", std::vector{8060}, {}, comModo(sala, "Disabled"),
       comAviso(tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}), kAvisoRokuLimitada), true},
      {"Roku in permissive mode", std::vector{8060}, {}, comModo(sala, "permissive"),
       tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}), true},
      {"Roku enabled", std::vector{8060}, {}, comModo(sala, "enabled"),
       tv("Sala", "TCL Roku TV", "43S5200", "roku", true, std::vector{8060}), true},
      // Amazon's sticks on Vega OS take no APK.
      {"Fire TV Stick 4K Select by model", std::nullopt, ssdp("Fire TV Stick 4K Select", "Amazon", "AFTCA002"), semFicha,
       comAviso(tv("Fire TV Stick 4K Select", "Amazon Fire TV", "AFTCA002", "vega", false, std::nullopt), kAvisoVega),
       false},
      {"Vega OS stick renamed by its owner, model in lower case", std::vector{8009}, ssdp("Quarto", "Amazon", "aftcr001"),
       semFicha, comAviso(tv("Quarto", "Amazon Fire TV", "aftcr001", "vega", false, std::vector{8009}), kAvisoVega), false},
      {"Vega OS in SERVER", std::nullopt, ssdp("Sala", "Amazon", "AFTXX", " Vega OS/1.1 UPnP/1.0"), semFicha,
       comAviso(tv("Sala", "Amazon Fire TV", "AFTXX", "vega", false, std::nullopt), kAvisoVega), false},
      {"Fire TV Stick 4K Max stays Android", std::vector{5555}, ssdp("Fire TV Stick 4K Max", "Amazon", "AFTKA"), semFicha,
       tv("Fire TV Stick 4K Max", "Amazon Fire TV", "AFTKA", "android", true, std::vector{5555}), false},
      // Devices that name themselves as something else: their words are no markers.
      {"Philips hue lamp bridge", std::nullopt,
       ssdp("Philips hue (192.168.0.50)", "Royal Philips Electronics", "Philips hue bridge 2015",
            " Hue/1.0 UPnP/1.0 IpBridge/1.53.0", "urn:schemas-upnp-org:device:Basic:1"),
       semFicha, std::nullopt, false},
      {"router of a maker with a TV word", std::nullopt,
       ssdp("Google Wifi", "Google", "Wifi", "", "urn:schemas-upnp-org:device:InternetGatewayDevice:1"), semFicha,
       std::nullopt, false},
      {"media server on an Android box", std::nullopt,
       ssdp("android-box: minidlna", "Justin Maggard", "Windows Media Connect compatible (MiniDLNA)",
            " Linux DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0", "urn:schemas-upnp-org:device:MediaServer:1"),
       semFicha, std::nullopt, false},
      {"printer of a maker with a TV word", std::nullopt,
       ssdp("Sony UP-D898", "Sony", "UP-D898", "", "urn:schemas-upnp-org:device:Printer:1"), semFicha, std::nullopt,
       false},
      {"media server behind Cast ports is still a television, with its name", std::vector{8008, 8009},
       ssdp("BRAVIA", "Sony", "BRAVIA 4K", "", "urn:schemas-upnp-org:device:MediaServer:1"), semFicha,
       tv("BRAVIA", "Sony", "BRAVIA 4K", "android", false, std::vector{8008, 8009}), false},
      {"a roku word in a media server does not ask for device information", std::nullopt,
       ssdp("Músicas", "", "", " Linux UPnP/1.0 roku-media-bridge/2", "urn:schemas-upnp-org:device:MediaServer:1"),
       semFicha, std::nullopt, false},
  };
  for (const auto& caso : casos) {
    std::vector<std::string> pedidas;
    auto leitor = [&](const std::string& ip) {
      pedidas.push_back(ip);
      return caso.lida;
    };
    EXPECT_EQ(classificar(kIP, caso.portas, caso.visto, leitor), caso.esperado) << caso.nome;
    EXPECT_EQ(pedidas, caso.pedeFicha ? std::vector<std::string>{kIP} : std::vector<std::string>{}) << caso.nome;
  }
}

TEST(Classificar, LeFichaDaRoku) {
  struct Caso {
    const char* nome;
    std::string xml;
    std::optional<fichaRoku> esperado;  // nothing: an error
  };
  const Caso casos[] = {
      {"device-info as a Roku TV sends it",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n\t<udn>28001240-0000-1000-8000-d8313a5c0e21</udn>\n"
       "\t<vendor-name>TCL</vendor-name>\n\t<model-name>43S5200</model-name>\n\t<is-tv>true</is-tv>\n"
       "\t<user-device-name>Sala</user-device-name>\n\t<friendly-device-name>Sala de TV</friendly-device-name>\n"
       "\t<developer-enabled>true</developer-enabled>\n</device-info>\n",
       fichaRoku{"Sala", "Sala de TV", "TCL", "43S5200", "true", "true"}},
      {"any root name, text unchanged",
       "<info><user-device-name> Sala </user-device-name><vendor-name>A &amp; B</vendor-name></info>",
       fichaRoku{" Sala ", "", "A & B", "", "", ""}},
      {"nested elements of the same name are not read", "<d><x><model-name>no</model-name></x></d>", fichaRoku{}},
      {"HTML", "<html><body>Forbidden</body>", std::nullopt},
      {"plain text", "ECP command not allowed\n", std::nullopt},
      {"JSON", "{\"vendor-name\":\"TCL\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& caso : casos) {
    auto lida = lerFicha(caso.xml);
    ASSERT_EQ(lida.has_value(), caso.esperado.has_value()) << caso.nome;
    if (!lida) continue;
    EXPECT_EQ(lida->Nome, caso.esperado->Nome) << caso.nome;
    EXPECT_EQ(lida->Amigavel, caso.esperado->Amigavel) << caso.nome;
    EXPECT_EQ(lida->Marca, caso.esperado->Marca) << caso.nome;
    EXPECT_EQ(lida->Modelo, caso.esperado->Modelo) << caso.nome;
    EXPECT_EQ(lida->Desenvolvdr, caso.esperado->Desenvolvdr) << caso.nome;
    EXPECT_EQ(lida->Tv, caso.esperado->Tv) << caso.nome;
  }
}

}  // namespace
}  // namespace qrv::discovery
