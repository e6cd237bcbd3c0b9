// The Android install run as a task of the program's web server, from a machine without adb to
// the app opened on the set, its progress read through "/api/andamento" as the page reads it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <thread>

#include "android/instalar.h"
#include "tests/apoio/api_de_tarefas.h"
#include "tests/android/ambiente.h"

using namespace qrv;
using namespace qrv::teste;
using namespace std::chrono_literals;

// A fixture for a machine without adb: it adds the task API to the fake set and portal, so a test
// can start an install as a task and read its progress over HTTP.
class TarefaAndroid : public ComAdbFalso {
 protected:
  void SetUp() override {
    ComAdbFalso::SetUp();
    // Takes away the adb at caminhoAdb, and PATH then points inside the test's own folder, so an
    // adb installed on the machine can't be picked up instead. A test that wants adb present must
    // put it back.
    std::filesystem::remove(caminhoAdb);
    ::setenv("PATH", (casa.caminho() / "vazio").c_str(), 1);
    // A fatal failure in SetUp makes gtest skip the test body, so nothing polls a server that
    // never came up.
    ASSERT_TRUE(api.pronta());
  }

  // Built before SetUp runs and destroyed before the base fixture's members, so its server stops
  // while they still exist.
  ApiDeTarefas api;
};

TEST_F(TarefaAndroid, DoZeroAteOAppAbertoPeloAndamento) {
  portal.definir(kCaminhoDoPlatformTools, {.Tipo = "application/zip", .Corpo = platformToolsFalso()});
  // The state goes unauthorized, unauthorized, device, yet the prompt line is expected just once.
  // The dpm refusal is what leads to the partial protection line, and it must not fail the
  // install.
  cenario(
      "connect 127.0.0.56:5555 = failed to authenticate to 127.0.0.56:5555\n"
      "get-state 127.0.0.56:5555 = error: device unauthorized.\\nThis adb server's $ADB_VENDOR_KEYS is not set\\n"
      "Try 'adb kill-server' if that seems wrong.\\nOtherwise check for a confirmation dialog on your device.\n"
      "get-state 127.0.0.56:5555 = error: device unauthorized.\n"
      "get-state 127.0.0.56:5555 = device\n"
      "pacote br.com.quorvanos.tv = 12 1.4.2\n"
      "dpm = Exception occurred while executing 'set-device-owner':\\njava.lang.IllegalStateException: Not allowed "
      "to set the device owner because there are already some accounts on the device.\n");
  // The first app matches the installed version 12, so it is neither downloaded nor installed
  // again. The second has no package entry in the scenario, so it goes through download and
  // install.
  std::vector<portal::appDaTV> apps = {
      app("tv", "Quorvanos TV", "br.com.quorvanos.tv", 12, "1.4.2",
          servirApk("tv.apk", apkFalso("br.com.quorvanos.tv", 12, "1.4.2")), "Abra pelo menu de apps."),
      app("pequenos", "Pequenos Quorvanos", "br.com.quorvanos.pequenos", 5, "0.5",
          servirApk("pequenos.apk", apkFalso("br.com.quorvanos.pequenos", 5, "0.5"))),
  };
  auto tempos = temposDeTeste();
  // The job holds copies of apps and tempos, because a failed assertion can leave this body while
  // it is still running.
  std::string id = api.nova(
      [apps, tempos](const shell::Relatar& relatar) {
        return android::instalarAndroid("127.0.0.56", "", "", apps, relatar, tempos);
      },
      "Pronto!");

  nlohmann::json visto = api.acompanhar(id, 30s);
  ASSERT_TRUE(visto.is_object() && visto["fim"] == true) << visto.dump();

  nlohmann::json esperado = {
      {"linhas",
       {"Baixando a ferramenta ADB do Google (só na primeira vez, uns 15 MB)...",
        "Conectando na TV 127.0.0.56...",
        "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no "
        "controle.",
        "Quorvanos TV já está na versão 1.4.2, a mais nova.",
        "Quorvanos TV: liberada a propaganda por cima de outros apps.",
        "Quorvanos TV: Abra pelo menu de apps.",
        "Pequenos Quorvanos: o app ainda não está instalado; instalando a versão 0.5.",
        "Baixando Pequenos Quorvanos do portal...",
        "Pequenos Quorvanos: instalando o app (pode levar um minuto)...",
        "Pequenos Quorvanos: instalada a versão 0.5.",
        "Pequenos Quorvanos: proteção parcial. A TV tem conta Google; para a completa, resete a TV, pule a conta "
        "Google e rode o instalador de novo.",
        "Pronto!"}},
      {"fim", true},
      {"ok", true},
  };
  // Compares the whole answer, so a missing, repeated or reordered line fails too.
  EXPECT_EQ(visto, esperado);
  auto comandos = registro();
  ASSERT_FALSE(comandos.empty());
  EXPECT_EQ(comandos.front(), "start-server");
  EXPECT_EQ(comandos.back(),
            "-s 127.0.0.56:5555 shell monkey -p br.com.quorvanos.pequenos -c android.intent.category.LEANBACK_LAUNCHER 1");
  // The unpacked tool is all that may stay in the data folder: no zip and no APK.
  auto restantes = arquivosNosDados();
  EXPECT_EQ(restantes, (std::vector<std::string>{"platform-tools/adb", "platform-tools/lib64/libc++.so"}));
}

// The second try after the user dismissed "Allow debugging?", with the product's own waits (the
// 2-second pause between state checks included), timed from the task's start to its "Pronto!" as
// the progress route shows it. The set asks again as soon as the task drops the dismissed
// transport; the fake user presses OK that long after the dialog appears.
TEST_F(TarefaAndroid, SegundaTentativaDepoisDeRecusarComEsperasDeVerdade) {
  // SetUp removed the adb, so the fake is linked back in its place; that is why no download line
  // is expected below.
  std::filesystem::create_directories(caminhoAdb.parent_path());
  std::filesystem::create_symlink(QRV_FAKE_ADB_BIN, caminhoAdb);
  // With 0 the set is ready at the first state check. With 3000 the OK falls between the checks at
  // about 2 s and 4 s, so the later one sees it.
  for (int reacao : {0, 3000}) {
    SCOPED_TRACE(reacao);
    // The refusal is used up by conectar below and the acceptance by the task. The package is
    // already at version 12, so no install time enters the measurement.
    cenario("aparelho 127.0.0.55:5555 = pergunta\nusuario 127.0.0.55:5555 = recusa\nusuario 127.0.0.55:5555 = aceita " +
            std::to_string(reacao) + "\npacote br.com.quorvanos.tv = 12 1.4.2\n");
    // The first try: the set asked, and the user pressed Back.
    conectar("127.0.0.55:5555");
    // The APK address can stay empty because an up-to-date app is not downloaded.
    auto apps = std::vector<portal::appDaTV>{app("tv", "Quorvanos TV", "br.com.quorvanos.tv", 12, "1.4.2", "")};

    auto inicio = std::chrono::steady_clock::now();
    std::string id = api.nova(
        [apps](const shell::Relatar& relatar) { return android::instalarAndroid("127.0.0.55", "", "", apps, relatar); },
        "Pronto!");
    nlohmann::json visto;
    // Polling every 10 ms keeps the measuring error small beside waits of seconds. The is_object()
    // test must come first, since value() throws on the null that a failed request gives.
    while (std::chrono::steady_clock::now() - inicio < 30s) {
      visto = api.andamento(id);
      if (visto.is_object() && visto.value("fim", false)) break;
      std::this_thread::sleep_for(10ms);
    }
    auto decorrido = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);

    ASSERT_TRUE(visto.is_object() && visto.value("ok", false)) << visto.dump();
    std::vector<std::string> esperadas = {"Conectando na TV 127.0.0.55..."};
    // The prompt is reported only if a state check finds the set still unauthorized, which an
    // immediate OK avoids.
    if (reacao > 0) {
      esperadas.push_back(
          "Na TV apareceu \"Permitir depuração?\": marque \"Sempre permitir deste computador\" e aperte OK no "
          "controle.");
    }
    for (const char* l : {"Quorvanos TV já está na versão 1.4.2, a mais nova.",
                          "Quorvanos TV: liberada a propaganda por cima de outros apps.", "Pronto!"}) {
      esperadas.push_back(l);
    }
    EXPECT_EQ(visto["linhas"], nlohmann::json(esperadas));
    std::printf("segunda tentativa, OK apertado %d ms depois da pergunta: %lld ms do clique ao \"Pronto!\"\n", reacao,
                static_cast<long long>(decorrido.count()));
    // The delay is part of the key because gtest keeps just the last value recorded under one
    // name.
    RecordProperty("ms_com_reacao_de_" + std::to_string(reacao), static_cast<int>(decorrido.count()));
  }
}
