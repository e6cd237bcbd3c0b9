// The readers of adb's answers over real texts of the tool (tests/fixtures/adb), each file named
// after the behaviour it shows. Answers reach the readers trimmed, as the runner hands them over.
#include "android/leitura.h"
#include "android/recusa.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qrv::android;

namespace {

// Reads the whole file in binary mode, so carriage returns reach the reader under test, then trims
// spaces, tabs and line ends from both sides. A file that cannot be opened throws, which fails the
// test by name; otherwise a misspelt name would pass for an empty answer. A file that exists but
// holds only blanks gives an empty string.
std::string fixture(const std::string& nome) {
  std::ifstream arquivo(std::string(QRV_FIXTURES_ADB) + "/" + nome, std::ios::binary);
  if (!arquivo) throw std::runtime_error("fixture ausente: " + nome);
  std::stringstream texto;
  texto << arquivo.rdbuf();
  std::string s = texto.str();
  size_t inicio = s.find_first_not_of(" \t\r\n");
  // Must come before the substr below: with nothing but blanks there is no first position, and
  // substr throws when asked to start at npos.
  if (inicio == std::string::npos) return {};
  // Both positions are inclusive, hence the plus one: in " ab\n" the first is 1 and the last is 2,
  // so substr(1, 2) gives "ab".
  return s.substr(inicio, s.find_last_not_of(" \t\r\n") - inicio + 1);
}

}  // namespace

// An answer counts as connected whether the connection is new, was already there or still waits
// for permission on the set. An empty answer, left by a run that ended at its time limit, counts
// as not connected.
TEST(LeituraAdb, Conectou) {
  struct Caso {
    const char* arquivo;
    bool esperado;
  } casos[] = {
      {"connect_conectado.txt", true},
      {"connect_ja_conectado.txt", true},
      {"connect_recusado.txt", false},
      // A set showing its "allow debugging?" dialog: connected, the key not yet accepted.
      {"connect_pede_permissao.txt", true},
      {"connect_antigo_recusado.txt", false},
      {"connect_morto_no_limite.txt", false},
      // The first command of a session starts the daemon, which prints "*" lines before the answer.
      {"connect_servidor_iniciando.txt", true},
      // A service that accepts and never speaks adb: after adb's own 10-second wait (Debian's adb 29).
      {"connect_servico_mudo.txt", false},
  };
  // The file's name goes into the failure message, since the row's values alone are just two
  // booleans. EXPECT rather than ASSERT lets the remaining rows run after one fails.
  for (const auto& caso : casos) EXPECT_EQ(conectou(fixture(caso.arquivo)), caso.esperado) << caso.arquivo;
}

// jaConectado is narrower than conectou: a fresh connection satisfies conectou but must be false
// here, so a caller can tell a new connection from one that was already standing. The second half
// reads start-server's answers with the opposite rule for silence.
TEST(LeituraAdb, JaConectadoEServidorIniciado) {
  EXPECT_TRUE(jaConectado(fixture("connect_ja_conectado.txt")));
  for (const char* arquivo : {"connect_conectado.txt", "connect_pede_permissao.txt", "connect_recusado.txt",
                              "connect_servico_mudo.txt", "connect_servidor_iniciando.txt"}) {
    EXPECT_FALSE(jaConectado(fixture(arquivo))) << arquivo;
  }

  // The same empty file that conectou takes for a failure is a success for servidorIniciou, so the
  // two readers cannot share one rule for empty text.
  struct Caso {
    const char* arquivo;
    bool iniciou;
  } casos[] = {
      {"connect_morto_no_limite.txt", true},  // empty: the server was already running
      {"start_server_iniciado.txt", true},
      // Another version's server on the port, killed and replaced by ours.
      {"start_server_versao_alheia.txt", true},
      // Debian's adb 29 with the port held by a server that would not die.
      {"start_server_falhou.txt", false},
      // A listener on the port that closes at once.
      {"start_server_protocolo.txt", false},
  };
  for (const auto& caso : casos) EXPECT_EQ(servidorIniciou(fixture(caso.arquivo)), caso.iniciou) << caso.arquivo;
}

// Success is recognised by words compared without regard to case. For a refusal, the line meant
// for the user is the last one of the answer, which ultimaLinha extracts whole, with its prefix
// and final dot.
TEST(LeituraAdb, PareouEUltimaLinhaDaRecusa) {
  EXPECT_TRUE(pareou(fixture("pair_pareado.txt")));
  EXPECT_TRUE(pareou("successfully PAIRED to 127.0.0.31:37123")) << "compared lower-cased";
  EXPECT_FALSE(pareou(fixture("pair_codigo_errado.txt")));
  EXPECT_EQ(ultimaLinha(fixture("pair_codigo_errado.txt")), "Failed: Wrong password or connection was dropped.");
}

// portasDoMdns takes the listing and a bare IP address and returns the ports as text. The address
// must match whole, up to its colon, and must be set apart from the service type by a blank: a tab
// or a run of spaces will do, but nothing at all will not.
TEST(LeituraAdb, PortasDoMdns) {
  struct Caso {
    const char* nome;
    // The address has no port. The same real listing serves three different addresses, so each
    // result depends on the match and not on the text.
    std::string texto, endereco;
    std::vector<std::string> esperado;
  } casos[] = {
      // Pairing service skipped; the final dot and the " (2)" instance name read; duplicates kept
      // in the listing's order; 127.0.0.3's line ignored although 127.0.0.31 begins with it.
      {"listagem real", fixture("mdns_servicos.txt"), "127.0.0.31", {"40123", "40125", "40123"}},
      {"endereço que é prefixo de outro", fixture("mdns_servicos.txt"), "127.0.0.3", {"41000"}},
      {"endereço ausente", fixture("mdns_servicos.txt"), "127.0.0.32", {}},
      {"listagem vazia", fixture("mdns_vazio.txt"), "127.0.0.31", {}},
      {"espaços em vez de tabulação", "x _adb-tls-connect._tcp   127.0.0.31:5000", "127.0.0.31", {"5000"}},
      {"sem espaço antes do endereço", "x _adb-tls-connect._tcp127.0.0.31:5000", "127.0.0.31", {}},
      {"resposta de um adb que não conhece mdns", "adb: unknown command mdns", "127.0.0.31", {}},
  };
  // Comparing vectors checks order and length too: returning 40123 once, or sorting the ports,
  // would fail the first row. An absent address, an empty listing and an error text from adb all
  // give an empty vector, not a failure.
  for (const auto& caso : casos) EXPECT_EQ(portasDoMdns(caso.texto, caso.endereco), caso.esperado) << caso.nome;
}

// Offline and not found lead to the same state, Reconectar, as connecting again is the answer to
// both. An unauthorised set is kept apart as Permissao, and silence means Esperar, not a lost set.
TEST(LeituraAdb, EstadoDaTV) {
  struct Caso {
    const char* arquivo;
    Estado esperado;
  } casos[] = {
      {"state_pronta.txt", Estado::Pronta},
      {"state_nao_autorizada.txt", Estado::Permissao},
      {"state_offline.txt", Estado::Reconectar},
      {"state_nao_encontrada.txt", Estado::Reconectar},
      {"connect_morto_no_limite.txt", Estado::Esperar},
  };
  for (const auto& caso : casos) EXPECT_EQ(estadoDaTV(fixture(caso.arquivo)), caso.esperado) << caso.arquivo;
  // A reader that searched for the word, or compared only the beginning, would call this text
  // ready. Unknown text falls to Esperar, as empty text does.
  EXPECT_EQ(estadoDaTV("device device"), Estado::Esperar) << "only the whole text \"device\" is ready";
}

// Two readers share one text: pacotePresente looks at how the text begins, and versaoNoDumpsys
// searches it for the version fields. That is why a single run on the set can answer both
// questions.
TEST(LeituraAdb, PacoteEVersao) {
  EXPECT_TRUE(pacotePresente(fixture("pm_path_presente.txt")));
  EXPECT_FALSE(pacotePresente(fixture("pm_path_ausente.txt")));
  // Finding "package:" somewhere in the text is not enough, since an error message may quote it.
  EXPECT_FALSE(pacotePresente("Error: package:x")) << "must begin with package:";
  // The one run of `pm path P && dumpsys package P`: pm path's line, then dumpsys's text. Where an
  // older set's pm path finds nothing and still ends in success, dumpsys's text alone follows.
  const std::string ambos = fixture("pm_path_presente.txt") + "\n" + fixture("dumpsys_completo.txt");
  EXPECT_TRUE(pacotePresente(ambos));
  // The line from pm path that precedes the dump must not disturb the search for the version.
  EXPECT_EQ(versaoNoDumpsys(ambos).Codigo, 12);
  EXPECT_EQ(versaoNoDumpsys(ambos).Nome, "1.4.2");
  // With no package line at the front, the dump that follows must not make the package count as
  // present.
  EXPECT_FALSE(pacotePresente(fixture("pm_path_ausente.txt") + fixture("dumpsys_sem_codigo.txt")));

  // Code 0 with an empty name is the result for no version. The code decides: without versionName
  // its digits serve as the name (7 gives "7"), but without a usable versionCode a name is
  // dropped. The last row's code has more than the 19 digits a long long can hold, so it counts as
  // missing and its versionName=9 is ignored; it neither wraps nor throws.
  struct Caso {
    const char* nome;
    std::string texto;
    long long codigo;
    std::string versao;
  } casos[] = {
      {"completo", fixture("dumpsys_completo.txt"), 12, "1.4.2"},
      {"sem versionName mostra os dígitos", fixture("dumpsys_sem_nome.txt"), 7, "7"},
      {"sem versionCode conta como ausente", fixture("dumpsys_sem_codigo.txt"), 0, ""},
      {"atualização sobre o app do sistema: o primeiro vale", fixture("dumpsys_atualizado_sobre_sistema.txt"), 30,
       "3.0"},
      {"código grande demais", "versionCode=99999999999999999999999 versionName=9", 0, ""},
  };
  for (const auto& caso : casos) {
    // Both fields come from one reading and are checked separately, so a failure shows which of
    // them is wrong.
    auto versao = versaoNoDumpsys(caso.texto);
    EXPECT_EQ(versao.Codigo, caso.codigo) << caso.nome;
    EXPECT_EQ(versao.Nome, caso.versao) << caso.nome;
  }
}

// instalou gives the verdict and linhaDaRecusa picks the line to show. The latter cannot simply
// take the last line, because in a refusal the progress line may come after the failure; on
// success it returns the success line.
TEST(LeituraAdb, InstalacaoESuaRecusa) {
  struct Caso {
    const char* arquivo;
    bool instalou;
    std::string linha;
  } casos[] = {
      {"install_sucesso.txt", true, "Success"},
      // The failure line (standard error) arrives before the progress line (standard output,
      // flushed at exit); the failure is what the user must read.
      {"install_recusado.txt", false,
       "adb: failed to install /tmp/tv.apk: Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package br.x signatures do "
       "not match previously installed version; ignoring!]"},
      {"install_sem_arquivo.txt", false, "adb: failed to stat /tmp/tv.apk: No such file or directory"},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(instalou(fixture(caso.arquivo)), caso.instalou) << caso.arquivo;
    EXPECT_EQ(linhaDaRecusa(fixture(caso.arquivo)), caso.linha) << caso.arquivo;
  }
}

// explicarRecusa takes the whole answer and builds one sentence in three ways. A known code gives
// a reason, what to do and the code in parentheses, leaving out the set's own details. An unknown
// code is quoted from the word Failure on. Without Failure, only the cause after the path is kept.
TEST(LeituraAdb, RecusaDaInstalacaoDizOQueFazerSemOCaminhoLocal) {
  // Puts a local path in front of the refusals below, so the check for a slash has something to
  // catch.
  const std::string adb = "adb: failed to install /home/ana/.local/share/QuorvanosTV/tv-24180-1.apk: ";
  struct Caso {
    const char* nome;
    std::string resposta, esperado;
  } casos[] = {
      {"outra assinatura (real capture)", fixture("install_recusado.txt"),
       "a TV recusou a instalação: o app que já está nela foi assinado por outra chave; desinstale-o da TV e "
       "tente de novo (INSTALL_FAILED_UPDATE_INCOMPATIBLE)"},
      {"sem espaço", adb + "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]",
       "a TV recusou a instalação: falta espaço na TV; desinstale apps que não usa ou limpe dados na TV e tente "
       "de novo (INSTALL_FAILED_INSUFFICIENT_STORAGE)"},
      {"versão mais antiga",
       adb + "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code 3 is older than "
             "current 5]",
       "a TV recusou a instalação: ela tem uma versão mais nova do que a do portal; para voltar a esta, desinstale "
       "o app da TV e tente de novo (INSTALL_FAILED_VERSION_DOWNGRADE)"},
      {"sistema antigo", "Performing Streamed Install\n" + adb +
                             "Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk version #28 (current version is #25)]",
       "a TV recusou a instalação: o sistema desta TV é antigo demais para este app; atualize o sistema da TV, se "
       "houver atualização, e tente de novo (INSTALL_FAILED_OLDER_SDK)"},
      {"já existe (older sets, no bracket)", "Failure INSTALL_FAILED_ALREADY_EXISTS",
       "a TV recusou a instalação: o app já está nela de um jeito que ela não deixa substituir; desinstale-o da "
       "TV e tente de novo (INSTALL_FAILED_ALREADY_EXISTS)"},
      {"outra recusa: quoted from Failure on", adb + "Failure [INSTALL_FAILED_INVALID_APK: Split null was defined]",
       "a TV recusou a instalação: Failure [INSTALL_FAILED_INVALID_APK: Split null was defined]"},
      {"sem Failure: the cause without the path", fixture("install_sem_arquivo.txt"),
       "a TV recusou a instalação: No such file or directory"},
  };
  for (const auto& caso : casos) {
    std::string frase = qrv::android::explicarRecusa(caso.resposta);
    EXPECT_EQ(frase, caso.esperado) << caso.nome;
    // Looks for a slash anywhere, so even a fragment of the path left in the sentence fails,
    // whichever of the three ways built it.
    EXPECT_EQ(frase.find('/'), std::string::npos) << caso.nome;
  }
}

// The order of the checks matters: success wins even when the text also mentions an account, and
// the word for accounts is matched in any case. Parcial is where everything else lands, the empty
// answer included, so an unrecognised refusal is never reported as complete.
TEST(LeituraAdb, JulgarDono) {
  struct Caso {
    const char* nome;
    std::string texto;
    Dono esperado;
  } casos[] = {
      {"dpm_sucesso.txt", fixture("dpm_sucesso.txt"), Dono::Completa},
      {"dpm_contas.txt", fixture("dpm_contas.txt"), Dono::Conta},
      {"dpm_ja_provisionada.txt", fixture("dpm_ja_provisionada.txt"), Dono::Parcial},
      // Whichever app owns the set: the set must be asked which.
      {"dpm_dono_ja_definido.txt", fixture("dpm_dono_ja_definido.txt"), Dono::JaDefinido},
      {"dpm_varios_usuarios.txt", fixture("dpm_varios_usuarios.txt"), Dono::Parcial},
      {"dpm_ja_pareada.txt", fixture("dpm_ja_pareada.txt"), Dono::Parcial},
      {"dpm_perfil.txt", fixture("dpm_perfil.txt"), Dono::Parcial},
      {"dpm_contas_pilha.txt", fixture("dpm_contas_pilha.txt"), Dono::Conta},
      {"dpm_dono_ja_definido_pilha.txt", fixture("dpm_dono_ja_definido_pilha.txt"), Dono::JaDefinido},
      {"dpm_ja_provisionada_pilha.txt", fixture("dpm_ja_provisionada_pilha.txt"), Dono::Parcial},
      // Only the exception's line decides: a frame of the trace that names an account service
      // says nothing about the refusal.
      {"quadro da pilha que fala de contas",
       "java.lang.IllegalStateException: Trying to set device owner but device is already provisioned.\n"
       "\tat com.android.server.accounts.AccountManagerService.getAccounts(AccountManagerService.java:4410)",
       Dono::Parcial},
      {"Success que fala de conta", "Success: owner set; account sync paused", Dono::Completa},
      {"ACCOUNT em maiúsculas", "Not allowed: ACCOUNTS present", Dono::Conta},
      {"resposta vazia", "", Dono::Parcial},
  };
  // The rows whose fixture carries a stack trace must give the same verdict as the short texts of
  // the same refusal.
  for (const auto& caso : casos) EXPECT_EQ(julgarDono(caso.texto), caso.esperado) << caso.nome;
}

// donoDaTV reads two formats, the list-owners answer and the older dumpsys text, and returns just
// the package, the part before the slash: "com.empresa.mdm/com.empresa.mdm.Admin" gives
// "com.empresa.mdm". A profile owner is not the set's owner, so a listing with only a profile
// gives the same empty text as no owner or an unknown command.
TEST(LeituraAdb, DonoDaTV) {
  struct Caso {
    const char* nome;
    std::string texto, dono;
  } casos[] = {
      {"list-owners, o nosso", "1 owner:\nUser  0: admin=br.com.quorvanos.pequenos/.Dono,DeviceOwner",
       "br.com.quorvanos.pequenos"},
      {"list-owners, outro e um perfil",
       "2 owners:\nUser  0: admin=com.empresa.mdm/com.empresa.mdm.Admin,DeviceOwner\n"
       "User 10: admin=com.trabalho/.Perfil,ProfileOwner",
       "com.empresa.mdm"},
      {"list-owners, só um perfil", "1 owner:\nUser 10: admin=com.trabalho/.Perfil,ProfileOwner", ""},
      {"list-owners, nenhum", "no owners", ""},
      {"dumpsys de uma TV antiga",
       "Current Device Policy Manager state:\n  Device Owner: \n    admin=ComponentInfo{com.empresa.mdm/"
       "com.empresa.mdm.Admin}\n    name=\n    package=com.empresa.mdm\n    User ID: 0",
       "com.empresa.mdm"},
      {"dumpsys sem dono", "Current Device Policy Manager state:\n  Enabled Device Admins (User 0, provisioningState: 0):", ""},
      {"comando desconhecido", "Unknown command: list-owners", ""},
  };
  for (const auto& caso : casos) EXPECT_EQ(donoDaTV(caso.texto), caso.dono) << caso.nome;
}

// Picks the one line of a long answer worth showing. Stack frames are skipped even when a class in
// them has Exception in its name, and among several exception lines the last wins, so a "Caused
// by" replaces the exception it explains. Without an exception it falls back to the last line.
TEST(LeituraAdb, LinhaDaExcecao) {
  struct Caso {
    const char* nome;
    std::string texto, linha;
  } casos[] = {
      {"dpm com a pilha inteira", fixture("dpm_contas_pilha.txt"),
       "java.lang.IllegalStateException: Not allowed to set the device owner because there are already some accounts "
       "on the device."},
      {"dpm sem a pilha", fixture("dpm_ja_provisionada.txt"),
       "java.lang.IllegalStateException: Trying to set device owner but device is already provisioned."},
      {"appops com a pilha inteira", fixture("appops_sem_permissao_pilha.txt"),
       "java.lang.SecurityException: uid 2000 does not have android.permission.MANAGE_APP_OPS_MODES."},
      {"appops sem o pacote", fixture("appops_sem_pacote.txt"), "Error: No UID for br.com.quorvanos.tv in user 0"},
      {"quadro que nomeia uma exceção", "java.lang.SecurityException: não\n\tat a.b.ExceptionHandler.run(X.java:1)",
       "java.lang.SecurityException: não"},
      {"causa depois da exceção", "java.lang.RuntimeException: x\n\tat a.b(c)\nCaused by: java.io.IOException: disco\n"
       "\t... 12 more", "Caused by: java.io.IOException: disco"},
      {"sem exceção: a última linha", "uma\nduas", "duas"},
      {"vazio", "", ""},
  };
  for (const auto& caso : casos) EXPECT_EQ(linhaDaExcecao(caso.texto), caso.linha) << caso.nome;
}

// versaoDoAdb returns just the major number, and 0 when the text has none it can read, as with the
// old tool's answer or an empty one. Zero compares as older than any real version, so callers can
// test it against a minimum without a special case.
TEST(LeituraAdb, MonkeyEVersaoDoAdb) {
  EXPECT_TRUE(semAtividades(fixture("monkey_sem_atividades.txt")));
  EXPECT_FALSE(semAtividades(fixture("monkey_aberto.txt")));

  struct Caso {
    const char* arquivo;
    int maior;
  } casos[] = {
      {"version_debian.txt", 29},
      {"version_google.txt", 35},
      {"version_antiga.txt", 0},
      {"connect_morto_no_limite.txt", 0},
  };
  for (const auto& caso : casos) EXPECT_EQ(versaoDoAdb(fixture(caso.arquivo)), caso.maior) << caso.arquivo;
}

// These texts skip the trimming that fixture does, so ultimaLinha itself must cope with blank
// endings. In "primeira\n  segunda  \n   \n" the blank tail is passed over, and the line before it
// loses its outer spaces and gives "segunda". Spaces inside a line stay.
TEST(LeituraAdb, UltimaLinha) {
  struct Caso {
    const char* nome;
    std::string texto, esperado;
  } casos[] = {
      {"vazio", "", ""},
      {"só brancos", " \n\t\r\n ", ""},
      {"uma linha", "abc", "abc"},
      {"linha final seguida de quebra e brancos", "primeira\n  segunda  \n   \n", "segunda"},
      {"CRLF", "primeira\r\nsegunda\r\n", "segunda"},
      {"brancos dentro da linha ficam", "a\nfalhou  de vez", "falhou  de vez"},
  };
  for (const auto& caso : casos) EXPECT_EQ(ultimaLinha(caso.texto), caso.esperado) << caso.nome;
}
