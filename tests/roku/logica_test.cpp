// The Roku installer's pure parts: the digest, the upload form, the apps list and the installer's
// answer pages (captured forms kept in tests/fixtures/roku).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "roku/controle.h"
#include "roku/digest.h"
#include "roku/formulario.h"
#include "roku/pagina.h"
#include "roku/resposta.h"

namespace qrv::roku {
namespace {

// Reads in binary mode so that line ends and odd bytes of a captured page reach the parser
// unchanged. A missing file throws with its name. An empty string would pass for a page without
// messages and hide the mistake.
std::string fixture(const std::string& nome) {
  std::ifstream arquivo(std::string(QRV_FIXTURES_ROKU) + "/" + nome, std::ios::binary);
  if (!arquivo) throw std::runtime_error("fixture ausente: " + nome);
  std::stringstream conteudo;
  conteudo << arquivo.rdbuf();
  return conteudo.str();
}

// Checks the digest's building block in three steps: the hash of user, realm and password, the
// hash of method and path, and the hash that joins both.
TEST(Md5hex, ExemploResolvidoDaRFC2617) {
  // RFC 2617 section 3.5: Mufasa, "Circle Of Life", GET /dir/index.html, qop=auth.
  const std::string ha1 = md5hex("Mufasa:testrealm@host.com:Circle Of Life");
  const std::string ha2 = md5hex("GET:/dir/index.html");
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  EXPECT_EQ(ha2, "39aff3a2bab6126f332b942af96d3366");
  // Both halves go in as lowercase hex text, not as raw bytes, joined by colons with nonce,
  // request counter, client nonce and qop between them. Uppercase hex from md5hex would change
  // this result even though the bytes were the same.
  EXPECT_EQ(md5hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" + ha2),
            "6629fae49393a05397450978507c4ef1");
  // Hashing nothing is valid and has a fixed digest.
  EXPECT_EQ(md5hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // The length of 2 is needed because the text starts with a zero byte. Without it the string
  // would be built empty and this line would repeat the previous one.
  EXPECT_EQ(md5hex(std::string("\0\xff", 2)), "d07d34efac6328007ad67c7e0a985e00");
}

// Compares the whole header value character by character, so field order and quoting are part of
// the contract: username, realm, nonce, uri and response, then unquoted qop and nc with a quoted
// cnonce, and opaque at the very end.
TEST(DigestRoku, CabecalhoParaCadaDesafio) {
  // Expected responses computed apart with Python's hashlib for password "senha-secreta-9".
  struct Caso {
    const char* nome;
    // The challenge as the set sends it. Fields may come in any order here. A qop counts when it
    // is quoted and offers auth, so the unquoted row gives the same response hash as the row
    // without qop.
    std::string desafio;
    // In the row with unclosed quotes, realm runs from its opening quote to the next one, which is
    // the quote that opens nonce. Realm becomes "rokudev, nonce=" and nonce comes out empty. A
    // broken or empty challenge still gives a header, not an error.
    std::string esperado;
  } casos[] = {
      {"qop entre aspas, como as TVs mandam", R"(Digest qop="auth", realm="rokudev", nonce="1589983213")",
       R"(Digest username="rokudev", realm="rokudev", nonce="1589983213", uri="/plugin_install", )"
       R"(response="504cb1c75397dd9e36cdf2f6c894e20b", qop=auth, nc=00000001, cnonce="0123456789abcdef")"},
      {"sem qop", R"(Digest realm="rokudev", nonce="abc")",
       R"(Digest username="rokudev", realm="rokudev", nonce="abc", uri="/plugin_install", )"
       R"(response="33eb07440f65ad94d14ba676b7496b28")"},
      {"qop sem aspas vale como sem qop", R"(Digest realm="rokudev", nonce="abc", qop=auth)",
       R"(Digest username="rokudev", realm="rokudev", nonce="abc", uri="/plugin_install", )"
       R"(response="33eb07440f65ad94d14ba676b7496b28")"},
      {"várias opções de qop, auth-int entre elas",
       R"(Digest realm="rokudev", qop="auth-int,auth", nonce="n1", algorithm=MD5, stale=FALSE)",
       R"(Digest username="rokudev", realm="rokudev", nonce="n1", uri="/plugin_install", )"
       R"(response="3fe3df33f64a6dae941db24fed2ff99a", qop=auth, nc=00000001, cnonce="0123456789abcdef")"},
      {"opaque ecoado por último", R"(Digest realm="rokudev", nonce="n2", qop="auth", opaque="5ccc069c403ebaf9")",
       R"(Digest username="rokudev", realm="rokudev", nonce="n2", uri="/plugin_install", )"
       R"(response="16c1768e7988fe54007b659c7299f191", qop=auth, nc=00000001, cnonce="0123456789abcdef", )"
       R"(opaque="5ccc069c403ebaf9")"},
      {"opaque sem qop", R"(Digest opaque="xyz", realm="rokudev", nonce="n3")",
       R"(Digest username="rokudev", realm="rokudev", nonce="n3", uri="/plugin_install", )"
       R"(response="7659a98f4712fa49687e076cf5d60167", opaque="xyz")"},
      {"desafio vazio", "",
       R"(Digest username="rokudev", realm="", nonce="", uri="/plugin_install", )"
       R"(response="a66040c1e357b458c8aeb4a701209e5f")"},
      {"aspas que não fecham", R"(Digest realm="rokudev, nonce="abc)",
       R"(Digest username="rokudev", realm="rokudev, nonce=", nonce="", uri="/plugin_install", )"
       R"(response="01edf43b2df708687c488fb4688bc2ad")"},
  };
  for (const auto& caso : casos) {
    // The last argument fixes the client nonce. It enters the hash when qop is used, so a random
    // one would make the expected responses impossible to write down.
    EXPECT_EQ(digestRoku(caso.desafio, "POST", "/plugin_install", "senha-secreta-9", "0123456789abcdef"), caso.esperado)
        << caso.nome;
  }
}

// Without the fifth argument digestRoku makes its own client nonce. The challenge stays the same
// through the loop, so a difference between headers can't come from the set's nonce.
TEST(DigestRoku, CnonceNovoACadaChamada) {
  const std::string desafio = R"(Digest qop="auth", realm="rokudev", nonce="1")";
  std::set<std::string> vistos;
  for (int i = 0; i < 20; ++i) {
    std::string valor = digestRoku(desafio, "POST", "/plugin_install", "x");
    // The quoted qop in the challenge is what makes the header carry a cnonce. Searching with the
    // leading c keeps the set's own nonce field from matching.
    auto de = valor.find("cnonce=\"");
    ASSERT_NE(de, std::string::npos) << valor;
    // The 8 is the length of the searched text, cnonce=" with its quote. The value runs from there
    // up to the next quote.
    std::string cnonce = valor.substr(de + 8, valor.find('"', de + 8) - de - 8);
    // Sixteen lowercase hex digits, the same shape as the fixed value used in the table above.
    EXPECT_EQ(cnonce.size(), 16u) << valor;
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << valor;
    vistos.insert(cnonce);
  }
  // A set drops duplicates, so one repeated value among the 20 calls would leave 19 or fewer here.
  EXPECT_EQ(vistos.size(), 20u);
}

// The order of the parts is checked by index, the button at 0 and the package at 1, as the upload
// tests also expect to receive them.
TEST(FormularioDoEnvio, BotaoPrimeiroDepoisOPacoteLidoDoDisco) {
  // The two buttons must give the same form apart from the button's value.
  for (std::string_view botao : {kSubstituir, kInstalar}) {
    auto partes = formularioDoEnvio("/dados/quorvanos-na-tv-roku.zip", botao);
    // Stops the test on a wrong count, since the lines below index both parts without checking.
    ASSERT_EQ(partes.size(), 2u) << botao;
    EXPECT_EQ(partes[0].Nome, "mysubmit") << botao;
    EXPECT_EQ(partes[0].Valor, botao);
    // A part is either a plain value or a file. The button has a value and no path, and the
    // archive has a path and no value.
    EXPECT_TRUE(partes[0].Arquivo.empty()) << botao;
    EXPECT_EQ(partes[1].Nome, "archive") << botao;
    EXPECT_EQ(partes[1].Arquivo, "/dados/quorvanos-na-tv-roku.zip") << botao;
    // The name sent to the set is the last piece of the path, so the folder /dados doesn't leave
    // the machine.
    EXPECT_EQ(partes[1].NomeDoArquivo, "quorvanos-na-tv-roku.zip") << botao;
    EXPECT_EQ(partes[1].Tipo, "application/octet-stream") << botao;
    EXPECT_TRUE(partes[1].Valor.empty()) << botao << ": the package is never held in memory";
  }
}

// An empty result stands for every way of not finding the version: no developer app, another name,
// no version attribute, or a body that isn't a list. The caller can't tell these apart.
TEST(VersaoNaLista, AppsQueATVLista) {
  // An ordinary channel with its own version comes first. A search that took the first version in
  // the list would answer 1.9.20 instead of 1.2.3.
  const std::string cabeca = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n"
                             "\t<app id=\"31012\" type=\"menu\" version=\"1.9.20\">Quorvanos Filmes</app>\n";
  struct Caso {
    const char* nome;
    std::string lista;
    // The version counts when id="dev" is the first attribute, the name matches with its exact
    // case and the text is closed by a following tag. Moving id behind type, or cutting the list
    // after the name, gives an empty string.
    std::string versao;
  } casos[] = {
      {"app do publicador", cabeca + "\t<app id=\"dev\" type=\"appl\" subtype=\"rsga\" version=\"1.2.3\">Quorvanos na TV</app>\n</apps>\n", "1.2.3"},
      {"outro publicador", cabeca + "\t<app id=\"dev\" type=\"appl\" version=\"1.2.3\">Netflix Dev</app>\n</apps>\n", ""},
      {"nome em outra caixa", cabeca + "\t<app id=\"dev\" version=\"1.2.3\">quorvanos na tv</app>\n</apps>\n", ""},
      {"sem atributo version", cabeca + "\t<app id=\"dev\" type=\"appl\">Quorvanos na TV</app>\n</apps>\n", ""},
      {"version vazia", cabeca + "\t<app id=\"dev\" version=\"\">Quorvanos na TV</app>\n</apps>\n", ""},
      {"id dev não é o primeiro atributo", cabeca + "\t<app type=\"appl\" id=\"dev\" version=\"2.0\">Quorvanos na TV</app>\n</apps>\n", ""},
      {"nenhum app de desenvolvedor", cabeca + "</apps>\n", ""},
      {"resposta que não é XML", "ECP command not allowed", ""},
      {"app sem fim de texto", "<apps><app id=\"dev\" version=\"3\">Quorvanos na TV", ""},
  };
  for (const auto& caso : casos) EXPECT_EQ(versaoNaLista(caso.lista), caso.versao) << caso.nome;
}

// Feeds julgarResposta the page shapes it must understand: red font tags, Shell.create calls,
// JSON.parse literals and quoted text. Damaged and very large pages must still end in a normal
// verdict, without a crash or an exception.
TEST(JulgarResposta, PaginasDasTVs) {
  struct Caso {
    const char* nome;
    // Messages are gathered in page order whatever form they come in. In the row with several
    // documents, the quoted text before, between and after the JSON literals counts, while Install
    // D. sits inside a literal, outside messages, and is left out.
    std::string pagina;
    // The status matters most when no message is found: 200 then gives "enviado" and the other
    // statuses tried give an empty text. The same message-free Shell page is judged once with 200
    // and once with 500 to show it.
    long status;
    std::string texto;   // the verdict's text; empty for a page without messages and a status other than 200
    std::string recusa;  // the message that refuses the install
    // Has a default so that the rows before the software update cases can leave it out.
    bool atualizar = false;
  } casos[] = {
      {"fontes vermelhas", fixture("fonte_sucesso.html"), 200,
       "Application Received: 2048 bytes stored. Install Success.", ""},
      {"fonte vermelha em várias linhas", fixture("fonte_varias_linhas.html"), 200,
       "Install Failure: No manifest.\n    Invalid package.", "Install Failure: No manifest.\n    Invalid package."},
      {"fonte vermelha em branco não conta", fixture("fonte_vazia.html"), 200, "enviado", ""},
      {"Shell: recebido e depois falha de compilação", fixture("shell_falha_compilacao.html"), 200,
       "Application Received: 238558 bytes stored. Install Failure: Compilation Failed.",
       "Install Failure: Compilation Failed."},
      {"Shell: sucesso", fixture("shell_sucesso.html"), 200, "Application Received: 238558 bytes stored. Install Success.", ""},
      {"Shell: versão idêntica", fixture("shell_identica.html"), 200, "Identical to previous version -- not replacing.", ""},
      {"Shell sem mensagem, status 200", fixture("shell_sem_mensagem.html"), 200, "enviado", ""},
      {"Shell sem mensagem, status 500", fixture("shell_sem_mensagem.html"), 500, "", ""},
      {"JSON: falha de compilação", fixture("json_falha_compilacao.html"), 200,
       "Application Received: 238558 bytes stored. Install Failure: Compilation Failed.",
       "Install Failure: Compilation Failed."},
      {"JSON: sucesso", fixture("json_sucesso.html"), 200, "Application Received: 2048 bytes stored. Install Success.", ""},
      {"JSON: zip corrompido", fixture("json_zip_corrompido.html"), 200,
       "Install Failure: Unzip failed. Invalid or corrupt zip archive.",
       "Install Failure: Unzip failed. Invalid or corrupt zip archive."},
      {"JSON sem mensagens", fixture("json_sem_mensagem.html"), 200, "enviado", ""},
      {"JSON com escapes do script", fixture("json_escapes.html"), 200,
       "Identical to previous version -- not replacing 'dev' = \xc3\xa9 \"ok\".", ""},
      {"JSON que não fecha", fixture("json_quebrado.html"), 200, "enviado", ""},
      {"JSON tipo error sem as palavras", R"(<script>var p = JSON.parse('{"messages":[{"text":"Bad signature.","type":"error"}]}');</script>)",
       200, "Bad signature.", "Bad signature."},
      {"palavra em maiúsculas", "<font color=\"red\">INSTALL FAILED: disk FULL</font>", 200,
       "INSTALL FAILED: disk FULL", "INSTALL FAILED: disk FULL"},
      {"fonte e texto entre aspas: ordem da página",
       "<script>x('Install Success.');</script><font color=\"red\">Application Received: 9 bytes stored.</font>", 200,
       "Install Success. Application Received: 9 bytes stored.", ""},
      {"JSON e fonte: ordem da página",
       "<font color=\"red\">Install Success.</font><script>JSON.parse( \"{\\\"messages\\\":[{\\\"text\\\":\\\"Install Failure: x\\\"}]}\" )</script>",
       200, "Install Success. Install Failure: x", "Install Failure: x"},
      {"texto de Install dentro do JSON não conta duas vezes",
       R"(<script>JSON.parse('{"messages":[{"text":"\'Install Success.\'"}]}');</script>)", 200, "'Install Success.'", ""},
      {"aspas antes, entre, dentro e depois de vários documentos",
       R"('Install A.' JSON.parse('{}') 'Install B.' JSON.parse('{"messages":[{"text":"C"}],"x":"\'Install D.\'"}') 'Install E.')",
       200, "Install A. Install B. C Install E.", ""},
      {"JSON.parse sem literal", "<script>JSON.parse(texto); JSON.parse(</script>", 404, "", ""},
      {"JSON.parse que nunca fecha", "<script>JSON.parse('{\"messages\":[{\"text\":\"Install Success.\"}]}", 200, "enviado", ""},
      {"JSON que não é objeto", "JSON.parse('[1,2]') JSON.parse('\"messages\"') JSON.parse('{\"messages\":{\"text\":\"x\"}}')", 200,
       "enviado", ""},
      {"JSON fundo demais", "JSON.parse('" + std::string(100000, '[') + "')", 200, "enviado", ""},
      {"escapes no fim da página", "JSON.parse('\\u12", 200, "enviado", ""},
      {"bytes soltos", std::string("\x00\xff", 2) + "<font color=\"red\"\x01\x02 'Install", 403, "", ""},
      {"fonte que não fecha", "<font color=\"red\">Install Success." + std::string(300000, 'x'), 200, "enviado", ""},
      {"página vazia, 401 já tratado antes", "", 302, "", ""},
      // A set that must check for a software update first, as Roku's deployment tools meet it.
      {"577 sem página", "", 577, "", "", true},
      {"Shell com a falha da atualização, status 200",
       "<script>Shell.create('Roku.Message').trigger('Set message type', 'error').trigger('Set message content', "
       "'Failed to check for software update').trigger('Render', node);</script>",
       200, "enviado", "", true},
      {"JSON com a falha da atualização",
       R"(<script>var params = JSON.parse('{"messages":[{"text":"Failed to check for software update","type":"error"}]}');</script>)",
       200, "Failed to check for software update", "Failed to check for software update", true},
      {"em outra caixa", "<font color=\"red\">FAILED TO CHECK FOR SOFTWARE UPDATE</font>", 200,
       "FAILED TO CHECK FOR SOFTWARE UPDATE", "FAILED TO CHECK FOR SOFTWARE UPDATE", true},
  };
  for (const auto& caso : casos) {
    auto r = julgarResposta(caso.status, caso.pagina);
    EXPECT_EQ(r.Status, caso.status) << caso.nome;
    // Messages are joined with one space. A page with "Application Received: 238558 bytes stored."
    // and "Install Failure: Compilation Failed." gives both in a single text.
    EXPECT_EQ(r.Texto, caso.texto) << caso.nome;
    // Holds the failing message alone, without the "Received" part before it. A message refuses by
    // its wording, in upper or lower case, or by a JSON type of error, as "Bad signature." does.
    EXPECT_EQ(r.Recusa, caso.recusa) << caso.nome;
    // Set by status 577 even without a page, or by the update phrase in any case. In the Shell row
    // the text is still "enviado" and no refusal is reported, so a caller must look at this flag
    // before trusting the text.
    EXPECT_EQ(r.PrecisaAtualizar, caso.atualizar) << caso.nome;
  }
}

// Decides whether trying the other button makes sense. A refusal caused by the package would come
// back the same, so the upload can stop there.
TEST(RecusaDoPacote, SoOQueOutroBotaoNaoMuda) {
  struct Caso {
    const char* recusa;
    // True ends the upload after the first button. False lets the next one be tried, as the upload
    // test does with "Nothing to replace.", where Install follows Replace.
    bool doPacote;
  } casos[] = {
      {"Install Failure: Compilation Failed.", true},
      {"Install Failure: No manifest.\n    Invalid package.", true},
      {"Install Failure: Unzip failed. Invalid or corrupt zip archive.", true},
      {"Bad signature.", true},
      {"INSTALL FAILED: Out Of Space", false},
      {"Install Failure: Nothing to replace.", false},
      {"Error: try again", false},
  };
  for (const auto& caso : casos) EXPECT_EQ(recusaDoPacote(caso.recusa), caso.doPacote) << caso.recusa;
}

}  // namespace
}  // namespace qrv::roku
