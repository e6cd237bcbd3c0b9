/*
 * Builds pretend televisions, a router and a printer for the tests, each on its own address and
 * described by one line of text. lerPerfil turns the text into a profile, criarAparelho picks the
 * builder for its type, and the builder sets up HTTP routes, opens bare listening ports and, last
 * of all, announces itself over SSDP with answers whose LOCATION points at those routes. The
 * device object owns the servers, listeners and responder. The developer installer also keeps
 * state between requests: the nonces it has handed out, shared under a mutex.
 */
#include "tests/fakes/aparelho.h"

#include <openssl/evp.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/texto.h"
#include "tests/fakes/numero.h"

namespace qrv::fakes {

// Makes the server on the first request for a port and returns the same one afterwards, so a
// builder can add routes to one port in several calls. The map holds pointers, so a returned
// reference stays good when more ports are added.
ServidorHTTPFalso& aparelhoFalso::http(int porta) {
  auto& servidor = servidores_[porta];
  if (!servidor) servidor = std::make_unique<ServidorHTTPFalso>(endereco_, porta);
  return *servidor;
}

// Unlike http(), this looks nothing up first: each call makes another listener, so a port should
// be asked for once.
void aparelhoFalso::ouvir(int porta) { ouvintes_.push_back(std::make_unique<OuvinteTCP>(endereco_, porta)); }

void aparelhoFalso::anunciar(std::vector<respostaSSDP> respostas, std::chrono::milliseconds atrasoMaximo) {
  // The old responder has to go first. The assignment alone would build the new one while the old
  // one still existed, leaving two on the same address for a moment.
  ssdp_.reset();
  ssdp_ = std::make_unique<RespondedorSSDP>(endereco_, std::move(respostas), atrasoMaximo);
}

namespace {

// Each input character is looked at once, so the ampersand that begins an inserted entity is not
// escaped a second time. Quotes pass through unchanged.
std::string escaparXML(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    if (c == '&') saida += "&amp;";
    else if (c == '<') saida += "&lt;";
    else if (c == '>') saida += "&gt;";
    else saida += c;
  }
  return saida;
}

}  // namespace

std::string descricaoUPnP(std::string_view tipoDeDispositivo, std::string_view nome, std::string_view fabricante,
                          std::string_view modelo, std::string_view uuid) {
  // Five values fill six places, as the model serves for both the description and the name; the
  // arguments must keep the order of the template. The uuid comes without its "uuid:" prefix,
  // which the template adds, and should be the one given to usn() so that description and
  // announcement agree.
  std::string t = escaparXML(tipoDeDispositivo), n = escaparXML(nome), f = escaparXML(fabricante),
              m = escaparXML(modelo), u = escaparXML(uuid);
  return formatar(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
      "  <specVersion>\r\n    <major>1</major>\r\n    <minor>0</minor>\r\n  </specVersion>\r\n"
      "  <device>\r\n"
      "    <deviceType>%s</deviceType>\r\n"
      "    <friendlyName>%s</friendlyName>\r\n"
      "    <manufacturer>%s</manufacturer>\r\n"
      "    <modelDescription>%s</modelDescription>\r\n"
      "    <modelName>%s</modelName>\r\n"
      "    <UDN>uuid:%s</UDN>\r\n"
      "    <iconList>\r\n      <icon>\r\n        <mimetype>image/png</mimetype>\r\n        <width>120</width>\r\n"
      "        <height>120</height>\r\n        <depth>24</depth>\r\n        <url>/icon.png</url>\r\n"
      "      </icon>\r\n    </iconList>\r\n"
      "  </device>\r\n"
      "</root>\r\n",
      t.c_str(), n.c_str(), f.c_str(), m.c_str(), m.c_str(), u.c_str());
}

// The escaped strings are temporaries, but they live until the whole call is over, so the pointers
// handed to formatar stay good. The last place takes a complete ecp-setting-mode line or nothing:
// with an empty ModoECP the element is absent, not empty.
std::string fichaRoku(const fichaFalsa& f) {
  return formatar(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<device-info>\n"
      "\t<udn>28001240-0000-1000-8000-d8313a5c0e21</udn>\n"
      "\t<serial-number>X00400ABCDEF</serial-number>\n"
      "\t<device-id>S0A19H000000</device-id>\n"
      "\t<vendor-name>%s</vendor-name>\n"
      "\t<model-name>%s</model-name>\n"
      "\t<model-number>C105X</model-number>\n"
      "\t<model-region>BR</model-region>\n"
      "\t<is-tv>true</is-tv>\n"
      "\t<is-stick>false</is-stick>\n"
      "\t<supports-ethernet>true</supports-ethernet>\n"
      "\t<wifi-mac>d8:31:3a:5c:0e:21</wifi-mac>\n"
      "\t<network-type>wifi</network-type>\n"
      "\t<user-device-name>%s</user-device-name>\n"
      "\t<friendly-device-name>%s</friendly-device-name>\n"
      "\t<friendly-model-name>TCL Roku TV</friendly-model-name>\n"
      "\t<default-device-name>TCL Roku TV - X00400ABCDEF</default-device-name>\n"
      "\t<software-version>11.5.0</software-version>\n"
      "\t<software-build>4312</software-build>\n"
      "\t<secure-device>true</secure-device>\n"
      "\t<language>pt</language>\n"
      "\t<country>BR</country>\n"
      "\t<locale>pt_BR</locale>\n"
      "\t<time-zone-auto>true</time-zone-auto>\n"
      "\t<time-zone>Brazil/Sao Paulo</time-zone>\n"
      "\t<power-mode>PowerOn</power-mode>\n"
      "\t<developer-enabled>%s</developer-enabled>\n"
      "\t<search-enabled>true</search-enabled>\n"
      "\t<voice-search-enabled>true</voice-search-enabled>\n"
      "\t<supports-private-listening>true</supports-private-listening>\n"
      "\t<headphones-connected>false</headphones-connected>\n"
      "%s"
      "</device-info>\n",
      escaparXML(f.Fabricante).c_str(), escaparXML(f.Modelo).c_str(), escaparXML(f.NomeDoUsuario).c_str(),
      escaparXML(f.NomeAmigavel).c_str(), escaparXML(f.Desenvolvedor).c_str(),
      f.ModoECP.empty() ? "" : ("\t<ecp-setting-mode>" + escaparXML(f.ModoECP) + "</ecp-setting-mode>\n").c_str());
}


std::string appsRoku(const std::string& nomeDev, const std::string& versaoDev) {
  std::string apps =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<apps>\n"
      "\t<app id=\"tvinput.hdmi1\" type=\"tvin\" version=\"1.0.0\">HDMI 1</app>\n"
      "\t<app id=\"12\" subtype=\"ndka\" type=\"appl\" version=\"5.2.98079396\">Netflix</app>\n"
      "\t<app id=\"837\" subtype=\"ndka\" type=\"appl\" version=\"2.21.1000097\">YouTube</app>\n"
      "\t<app id=\"151908\" subtype=\"ndka\" type=\"appl\" version=\"8.6.41\">The Roku Channel</app>\n";
  // An empty name means that no development app is installed, and then the "dev" entry is left out
  // altogether. It comes after the fixed entries, so a reader has to find it by its id and not by
  // its position.
  if (!nomeDev.empty()) {
    apps += "\t<app id=\"dev\" subtype=\"rsga\" type=\"appl\" version=\"" + escaparXML(versaoDev) + "\">" +
            escaparXML(nomeDev) + "</app>\n";
  }
  return apps + "</apps>\n";
}

namespace {

// For text placed between single quotes in a script. The backslash is escaped along with the
// quote, or one at the end of the text would swallow the closing quote: it's becomes it\'s.
std::string escaparJS(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    if (c == '\'' || c == '\\') saida += '\\';
    saida += c;
  }
  return saida;
}

// The same for text between double quotes. Control characters are copied as they are, which JSON
// does not allow inside a string, so the messages given have to do without them.
std::string escaparJSON(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    if (c == '"' || c == '\\') saida += '\\';
    saida += c;
  }
  return saida;
}

}  // namespace

// Gives the same messages in one of three page shapes: "fonte" as plain coloured text, "shell" as
// one script call per message, and for every other value, unknown ones included, as JSON inside a
// script.
std::string paginaDoInstalador(const std::string& forma, const std::vector<mensagemFalsa>& mensagens) {
  if (forma == "fonte") {
    std::string pagina =
        "<html>\n<head><title>Roku Development Kit</title></head>\n<body>\n"
        "<h2>Development Application Installer</h2>\n"
        "<form method=\"post\" enctype=\"multipart/form-data\" action=\"plugin_install\" name=\"upload\">\n"
        "<input type=\"file\" name=\"archive\" size=\"40\">\n"
        "<input type=\"submit\" class=\"button\" name=\"mysubmit\" value=\"Replace\">\n</form>\n";
    // This shape drops the message type: a success looks just like an error, and only the text
    // tells them apart.
    for (const auto& m : mensagens) pagina += "<font color=\"red\">" + escaparXML(m.Texto) + "</font><br>\n";
    return pagina + "</body>\n</html>\n";
  }
  std::string pagina =
      "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n  <title> Roku Development Kit </title>\n</head>\n"
      "<body>\n  <div id=\"root\" style=\"background: #fff\"></div>\n"
      "  <script type=\"text/javascript\" src=\"css/global.js\"></script>\n  <script type=\"text/javascript\">\n"
      "    var nav = Shell.create('Roku.Nav')\n"
      "      .trigger('Render', document.getElementById('root'))\n"
      "      .trigger('Add feature link to header', 'Installer', '/plugin_install')\n"
      "      .trigger('Add feature link to header', 'Utilities', '/plugin_inspect');\n"
      "    var node = nav.invoke('Get main content node');\n";
  if (forma == "shell") {
    for (const auto& m : mensagens) {
      pagina += "    Shell.create('Roku.Message').trigger('Set message type', '" + escaparJS(m.Tipo) +
                "').trigger('Set message content', '" + escaparJS(m.Texto) + "').trigger('Render', node);\n";
    }
  } else {
    std::string json = "{\"messages\":[";
    // The comma goes before each message but the first, so no messages give an empty array. The
    // std::string is needed because two plain literals cannot be added.
    for (size_t i = 0; i < mensagens.size(); ++i) {
      json += (i ? "," : "") + std::string("{\"text\":\"") + escaparJSON(mensagens[i].Texto) +
              "\",\"text_type\":\"text\",\"type\":\"" + escaparJSON(mensagens[i].Tipo) + "\"}";
    }
    json += "],\"metadata\":{\"dev_id\":\"4f1c8a2b9d3e7f6a5b4c3d2e1f0a9b8c7d6e5f4a\",\"dev_key\":true},\"packages\":[]}";
    // Two layers, in this order: JSON escaping was done on each text, and now the whole JSON is
    // escaped for the script's quotes. The script undoes the outer layer first and JSON.parse the
    // inner one. A double quote in a message is \" in the JSON and \\" in the page.
    pagina += "    var params = JSON.parse('" + escaparJS(json) + "');\n"
              "    Shell.create('Roku.DevInstaller').trigger('Set params', params).trigger('Render', node);\n";
  }
  return pagina + "  </script>\n</body>\n</html>\n";
}

namespace {

// MD5 of the text in lower-case hexadecimal, computed here rather than by the installer's code.
std::string md5(const std::string& texto) {
  // The buffer has room for the largest digest OpenSSL makes. For MD5 the length comes back as 16,
  // which gives 32 characters; the bytes are unsigned, so none turns into a long negative number
  // when printed.
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  EVP_Digest(texto.data(), texto.size(), resumo, &tamanho, EVP_md5(), nullptr);
  std::string saida;
  for (unsigned int i = 0; i < tamanho; ++i) saida += formatar("%02x", resumo[i]);
  return saida;
}

// The parameters of an Authorization: Digest value; quoted or bare values, commas between.
std::optional<std::map<std::string, std::string>> lerAutorizacao(std::string_view valor) {
  // The scheme must match letter for letter with one space after it; another scheme, or an empty
  // header, gives nothing. The 7 below is the length of "Digest ".
  if (!valor.starts_with("Digest ")) return std::nullopt;
  std::map<std::string, std::string> parametros;
  size_t i = 7;
  // Each pass skips separators, takes a name up to the equals sign and then its value: qop=auth,
  // nc=00000001 gives two entries. Text left over without an equals sign ends the reading and what
  // was read so far is kept.
  while (i < valor.size()) {
    while (i < valor.size() && (valor[i] == ' ' || valor[i] == ',')) ++i;
    size_t igual = valor.find('=', i);
    if (igual == std::string_view::npos) break;
    std::string nome(aparar(valor.substr(i, igual - i)));
    i = igual + 1;
    std::string v;
    if (i < valor.size() && valor[i] == '"') {
      // A quoted value runs to the next quote, so commas inside it belong to the value.
      // Backslashes have no special meaning. A quote that is not closed makes the whole header
      // unreadable.
      size_t fecha = valor.find('"', i + 1);
      if (fecha == std::string_view::npos) return std::nullopt;
      v = std::string(valor.substr(i + 1, fecha - i - 1));
      i = fecha + 1;
    } else {
      size_t virgula = valor.find(',', i);
      // A bare value runs to the next comma or to the end of the header, trimmed of the blanks
      // around it.
      v = std::string(aparar(valor.substr(i, virgula == std::string_view::npos ? std::string_view::npos : virgula - i)));
      i = virgula == std::string_view::npos ? valor.size() : virgula;
    }
    // A name given twice refuses the header instead of letting one of the two values win.
    if (parametros.contains(nome)) return std::nullopt;
    parametros[nome] = v;
  }
  return parametros;
}

// One installer's memory between requests. The mutex guards the nonces and the counter; the
// settings are filled in before the routes exist and only read afterwards, so they need no lock.
struct EstadoDoInstalador {
  instaladorFalso ajustes;
  std::mutex trava;
  std::set<std::string> nonces;
  int proximo = 0;

  std::string novoNonce() {
    std::lock_guard guarda(trava);
    // The counter makes each nonce different within one installer while keeping runs repeatable:
    // the first begins with 1589983213, the second with 1589983214. Nonces are not removed once
    // used, so one can serve for several requests.
    std::string nonce = formatar("%010d%s", 1589983213 + proximo++, "a1b2c3d4");
    nonces.insert(nonce);
    return nonce;
  }

  // Checks an Authorization header by recomputing its response from the settings. A missing or
  // unreadable header and an unknown nonce count as not authorised, and the caller then answers
  // with a new challenge.
  bool autorizado(const std::string& cabecalho, const std::string& metodo) {
    auto p = lerAutorizacao(cabecalho);
    if (!p) return false;
    // A missing parameter reads as empty text, so the checks below treat missing and empty alike.
    auto valor = [&](const char* nome) { return p->contains(nome) ? p->at(nome) : std::string(); };
    {
      // The lock covers just the lookup in the set; the hashing further down works on local values
      // and runs without it.
      std::lock_guard guarda(trava);
      if (!nonces.contains(valor("nonce"))) return false;
    }
    if (valor("username") != "rokudev" || valor("realm") != "rokudev" || valor("uri") != "/plugin_install") return false;
    if (!ajustes.Opaque.empty() && valor("opaque") != ajustes.Opaque) return false;
    // The first hash covers user, realm and password, the second the method and path. The method
    // comes from the request itself, so a response computed for GET does not pass for a POST.
    const std::string ha1 = md5("rokudev:rokudev:" + ajustes.Senha), ha2 = md5(metodo + ":/plugin_install");
    // A qop offered in quotes must be answered with qop=auth; otherwise the RFC 2069 form stands.
    const bool qopOferecido = ajustes.Qop.starts_with("\"");
    std::string esperado;
    // What the client sent picks the formula. With qop, the counter and client nonce go into the
    // hash and must not be empty; without it, only the nonce stands between the two hashes.
    if (p->contains("qop")) {
      if (valor("qop") != "auth" || valor("nc").empty() || valor("cnonce").empty()) return false;
      esperado = md5(ha1 + ":" + valor("nonce") + ":" + valor("nc") + ":" + valor("cnonce") + ":auth:" + ha2);
    } else {
      if (qopOferecido) return false;
      esperado = md5(ha1 + ":" + valor("nonce") + ":" + ha2);
    }
    return valor("response") == esperado;
  }

  respostaFalsa desafio() {
    // Real sets put qop first: Digest qop="auth", realm="rokudev", nonce="1589983213"
    std::string texto = "Digest ";
    if (!ajustes.Qop.empty()) texto += "qop=" + ajustes.Qop + ", ";
    // novoNonce also records the value, so the nonce sent out is one that autorizado will accept
    // later. Each challenge gets a new one, and the earlier ones stay valid.
    texto += "realm=\"rokudev\", nonce=\"" + novoNonce() + "\"";
    if (!ajustes.Opaque.empty()) texto += ", opaque=\"" + ajustes.Opaque + "\"";
    respostaFalsa r = respostaTexto(401, "");
    r.Tipo = "text/html";
    r.Extras = {{"WWW-Authenticate", texto}};
    return r;
  }

  // Answers one upload. The settings are tried in a fixed order and the first that applies
  // decides: password, form fields, update trouble, refusal of Replace, a ready-made page, and
  // last the messages.
  respostaFalsa receber(const pedidoRecebido& pedido) {
    if (ajustes.PedeSenha && !autorizado(pedido.cabecalho("Authorization"), pedido.Metodo)) return desafio();
    // Points into the request's own parts, so it is good only during this call. If a field comes
    // twice, the last one counts.
    const parteRecebida* pacote = nullptr;
    std::string botao;
    for (const auto& parte : pedido.Partes) {
      if (parte.Nome == "archive") pacote = &parte;
      if (parte.Nome == "mysubmit") botao = parte.Conteudo;
    }
    if (!pacote || (botao != "Replace" && botao != "Install")) return respostaTexto(400, "");
    respostaFalsa r;
    r.Status = ajustes.Status;
    r.Tipo = "text/html";
    r.Atraso = ajustes.Demora;
    // "577" answers with that bare status, and "pagina" with status 200 and a page carrying the
    // error. Both set their own status over the configured one; any other value changes nothing.
    if (ajustes.Atualizar == "577") {
      r.Status = 577;
      return r;
    }
    if (ajustes.Atualizar == "pagina") {
      r.Status = 200;
      r.Corpo = paginaDoInstalador(ajustes.Forma, {{"error", "Failed to check for software update"}});
      return r;
    }
    // Refuses Replace alone, so a client that tries again with Install gets past this point.
    if (ajustes.RecusaReplace && botao == "Replace") {
      r.Status = 500;
      r.Corpo = paginaDoInstalador(ajustes.Forma, {});
      return r;
    }
    // A ready-made page goes out untouched, with the configured status, and takes precedence over
    // the configured messages.
    if (!ajustes.Pagina.empty()) {
      r.Corpo = ajustes.Pagina;
      return r;
    }
    // A copy, so the default messages added below do not stay in the settings for the next upload.
    std::vector<mensagemFalsa> mensagens = ajustes.Mensagens;
    if (mensagens.empty()) {
      mensagens.push_back({"success", formatar("Application Received: %zu bytes stored.", pacote->Conteudo.size())});
      // ZIP files begin with the bytes PK, and nothing further is looked at. Uploading hello
      // reports 5 bytes stored and then the unzip failure. The status stays the configured one, so
      // the failure shows only in the page.
      if (pacote->Conteudo.starts_with("PK")) mensagens.push_back({"success", "Install Success."});
      else mensagens.push_back({"error", "Install Failure: Unzip failed. Invalid or corrupt zip archive."});
    }
    r.Corpo = paginaDoInstalador(ajustes.Forma, mensagens);
    return r;
  }
};

}  // namespace

// Lets a test check a header it has recorded, without a running installer. It is stricter than
// autorizado: the nonce must be exactly the one given, and the form with qop=auth is the only one
// accepted.
bool digestDoInstaladorConfere(const std::string& autorizacao, const std::string& metodo, const std::string& senha,
                               const std::string& nonce) {
  auto p = lerAutorizacao(autorizacao);
  if (!p) return false;
  auto valor = [&](const char* nome) { return p->contains(nome) ? p->at(nome) : std::string(); };
  if (valor("username") != "rokudev" || valor("realm") != "rokudev" || valor("uri") != "/plugin_install" ||
      valor("nonce") != nonce || valor("qop") != "auth" || valor("nc").empty() || valor("cnonce").empty()) {
    return false;
  }
  const std::string ha1 = md5("rokudev:rokudev:" + senha), ha2 = md5(metodo + ":/plugin_install");
  return valor("response") == md5(ha1 + ":" + nonce + ":" + valor("nc") + ":" + valor("cnonce") + ":auth:" + ha2);
}

void instaladorRoku(aparelhoFalso& aparelho, const instaladorFalso& ajustes) {
  // The route outlives this function, so the state is held by a shared pointer that the handler
  // keeps a copy of. The state contains a mutex and could not be copied into the handler itself.
  auto estado = std::make_shared<EstadoDoInstalador>();
  estado->ajustes = ajustes;
  auto& http = aparelho.http(80);
  http.rota("GET", "/", [](const pedidoRecebido&) {
    respostaFalsa r = respostaTexto(200, "<html><body><a href=\"/plugin_install\">Installer</a></body></html>");
    r.Tipo = "text/html";
    return r;
  });
  // Only POST is routed, and the path is the same one that the digest checks expect in uri.
  http.rota("POST", "/plugin_install", [estado](const pedidoRecebido& pedido) { return estado->receber(pedido); });
}

namespace {

// The header lines of one SSDP answer, in the device's own order and letter case.
using Linhas = std::vector<std::pair<std::string, std::string>>;

// A list of pairs keeps the header order given, which a map would lose. An empty value is written
// with nothing after the colon, as in EXT:, and a blank line ends the answer. The search target is
// also kept apart from the text.
respostaSSDP resposta(std::string st, const Linhas& linhas) {
  std::string texto = "HTTP/1.1 200 OK\r\n";
  for (const auto& [nome, valor] : linhas) texto += nome + ":" + (valor.empty() ? "" : " " + valor) + "\r\n";
  texto += "\r\n";
  return {std::move(st), std::move(texto)};
}

// Follows the UPnP form: upnp:rootdevice becomes uuid:X::upnp:rootdevice, while a target that
// already is the device's uuid stands alone instead of being repeated.
std::string usn(const std::string& uuid, const std::string& st) {
  return st.starts_with("uuid:") ? st : "uuid:" + uuid + "::" + st;
}

// A fixed date keeps the answers the same on every run.
constexpr const char* kData = "Mon, 02 Jun 2025 18:04:11 GMT";
constexpr const char* kDIAL = "urn:dial-multiscreen-org:service:dial:1";

// Sets up the control service on 8060 and, for a ready set, the developer installer on 80.
// Everything but the announcement is there even without SSDP, so the set can still be found by its
// port.
void roku(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "29600010-5c04-10a1-80d5-d8313a5c0e21";
  auto& ecp = a.http(8060);
  ecp.rota("GET", "/", respostaXML(descricaoUPnP("urn:roku-com:device:player:1-0", p.Nome.empty() ? "TCL Roku TV" : p.Nome,
                                                           "Roku", "C105X", uuid)));
  ecp.rota("GET", "/dial/dd.xml", respostaXML(descricaoUPnP("urn:dial-multiscreen-org:device:dial:1",
                                                                       p.Nome.empty() ? "TCL Roku TV" : p.Nome, "Roku", "C105X", uuid), {{"Application-URL", "http://" + ip + ":8060/dial/"}}));
  fichaFalsa ficha;
  // Without a name in the profile the sheet keeps its own default names.
  if (!p.Nome.empty()) ficha.NomeDoUsuario = ficha.NomeAmigavel = p.Nome;
  ficha.Desenvolvedor = p.Pronta ? "true" : "false";
  ficha.ModoECP = p.ModoECP;
  respostaFalsa info = respostaXML(fichaRoku(ficha));
  // Zero is not an HTTP status here: it asks for a 200 whose body is a plain sentence in place of
  // XML, so a client that looks at the status alone is misled. Any other value except 200 gives
  // that status with an empty body.
  if (p.StatusDaFicha == 0) info = respostaTexto(200, "ECP command not allowed\n");
  else if (p.StatusDaFicha != 200) info = respostaTexto(p.StatusDaFicha, "");
  ecp.rota("GET", "/query/device-info", info);
  // The listed keys all answer with the same configured status, which is how a set that refuses
  // key presses is played.
  for (const char* tecla : {"Home", "Back", "Up", "Down", "Left", "Right", "Select", "Play", "Info"}) {
    ecp.rota("POST", std::string("/keypress/") + tecla, respostaTexto(p.StatusDasTeclas, ""));
  }
  // The development app is listed only when the profile gives it a version; the empty name passed
  // otherwise leaves the entry out.
  ecp.rota("GET", "/query/apps", respostaXML(appsRoku(p.VersaoDev.empty() ? "" : "Quorvanos na TV", p.VersaoDev)));
  // Starting the app works only on a ready set. This does not depend on whether the list above
  // shows the app.
  ecp.rota("POST", "/launch/dev", respostaTexto(p.Pronta ? 200 : 404, ""));
  if (p.Pronta) instaladorRoku(a, {.Senha = p.Senha, .Forma = p.Forma});
  // http(80) finds the server that instaladorRoku has just made, so this must come after it. The
  // check of Pronta matters too: on a set that is not ready, the call would itself create a server
  // and open port 80.
  if (p.Pronta && p.EnvioLento) a.http(80).lerDevagar(4 * 1024 * 1024);
  if (!p.SSDP) return;
  const std::string servidor = "Roku/11.5.0 UPnP/1.0 Roku/11.5.0";
  // The first USN is written out by hand because it carries the serial number in a form of its
  // own, which usn() would not produce.
  a.anunciar({
      resposta("roku:ecp", {{"Cache-Control", "max-age=3600"}, {"ST", "roku:ecp"}, {"USN", "uuid:roku:ecp:X00400ABCDEF"},
                            {"Ext", ""}, {"Server", servidor}, {"LOCATION", "http://" + ip + ":8060/"}}),
      resposta(kDIAL, {{"Cache-Control", "max-age=3600"}, {"ST", kDIAL}, {"USN", usn(uuid, kDIAL)}, {"Ext", ""},
                       {"Server", servidor}, {"LOCATION", "http://" + ip + ":8060/dial/dd.xml"}}),
  });
}

// Serves two descriptions from one server on 1840. Being present and being ready show on different
// ports: 3000 and 3001 follow Portas, 9922 follows Pronta.
void lg(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "4c20aa8a-0e6b-8b06-0d6e-3d4b5cc8ac73";
  const std::string nome = p.Nome.empty() ? "[LG] webOS TV OLED55C1PSA" : p.Nome;
  a.http(1840).rota("GET", "/", respostaXML(descricaoUPnP("urn:schemas-upnp-org:device:Basic:1", nome, "LG Electronics",
                                                                     "LG TV", uuid)));
  a.http(1840).rota("GET", "/dmr.xml", respostaXML(descricaoUPnP("urn:schemas-upnp-org:device:MediaRenderer:1", nome,
                                                                            "LG Electronics", "LG TV", uuid)));
  if (p.Portas) {
    a.ouvir(3000);
    a.ouvir(3001);
  }
  if (p.Pronta) a.ouvir(9922);
  if (!p.SSDP) return;
  // The path and the server text vary by target, so one device answers with two locations and two
  // SERVER values; a finder has to join them by address or uuid to count a single set.
  auto linhas = [&](const std::string& st, const std::string& caminho, const std::string& servidor) {
    return resposta(st, {{"CACHE-CONTROL", "max-age=1800"}, {"DATE", kData}, {"EXT", ""},
                         {"LOCATION", "http://" + ip + ":1840" + caminho}, {"SERVER", servidor}, {"ST", st},
                         {"USN", usn(uuid, st)}});
  };
  const std::string dlna = "Linux/4.4.84-228.3.lgtv UPnP/1.0 LGE WebOS TV LGE_DLNA_SDK/1.6.0/04.30.13 DLNADOC/1.50";
  a.anunciar({
      linhas("upnp:rootdevice", "/", "WebOS/4.1.0 UPnP/1.0"),
      linhas("uuid:" + uuid, "/", "WebOS/4.1.0 UPnP/1.0"),
      linhas("urn:lge-com:service:webos-second-screen:1", "/", "WebOS/4.1.0 UPnP/1.0"),
      linhas("urn:schemas-upnp-org:device:MediaRenderer:1", "/dmr.xml", dlna),
      linhas(kDIAL, "/", dlna),
  });
}

// Port 5555 opens only for a ready set, while 8009 follows Portas. The description on 8008 is
// served either way.
void android(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "3d4b6c1e-7f2a-4d0b-9a51-55b0d1e2c3f4";
  a.http(8008).rota("GET", "/ssdp/device-desc.xml",
                    respostaXML(descricaoUPnP("urn:dial-multiscreen-org:device:dial:1",
                                                         p.Nome.empty() ? "BRAVIA 4K VH2" : p.Nome, "Sony", "BRAVIA 4K VH2", uuid), {{"Application-URL", "http://" + ip + ":8008/apps/"}}));
  if (p.Portas) a.ouvir(8009);
  if (p.Pronta) a.ouvir(5555);
  if (!p.SSDP) return;
  a.anunciar({resposta(kDIAL, {{"CACHE-CONTROL", "max-age=1800"},
                               {"DATE", kData},
                               {"EXT", ""},
                               {"LOCATION", "http://" + ip + ":8008/ssdp/device-desc.xml"},
                               {"OPT", "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01"},
                               {"01-NLS", "8f1d6a3c-1dd2-11b2-a5c3-b7e4c2f0a1d9"},
                               {"SERVER", "Linux/3.8.13+, UPnP/1.0, Portable SDK for UPnP devices/1.6.18"},
                               {"X-User-Agent", "redsonic"},
                               {"ST", kDIAL},
                               {"USN", usn(uuid, kDIAL)},
                               {"BOOTID.UPNP.ORG", "7339"},
                               {"CONFIGID.UPNP.ORG", "7339"}})});
}

// The header names are all in lower case, so a reader has to compare them without regard to case.
// The route and LOCATION are built from the same path variable, which keeps them in step.
void firetv(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "c9d4e2a1-58f3-4f0e-b6a7-1f2e3d4c5b6a";
  const std::string caminho = "/upnp/dev/" + uuid + "/desc";
  a.http(60000).rota("GET", caminho,
                     respostaXML(descricaoUPnP("urn:dial-multiscreen-org:device:dial:1",
                                                          p.Nome.empty() ? "Fire TV Stick 4K Max" : p.Nome, "Amazon", "AFTKA", uuid), {{"Application-URL", "http://" + ip + ":60000/apps/"}}));
  if (p.Pronta) a.ouvir(5555);
  if (!p.SSDP) return;
  auto linhas = [&](const std::string& st) {
    return resposta(st, {{"cache-control", "max-age=1800"}, {"ext", ""}, {"location", "http://" + ip + ":60000" + caminho},
                         {"server", "Linux/4.9.113 UPnP/1.0 Cling/2.0"}, {"st", st}, {"usn", usn(uuid, st)}});
  };
  a.anunciar({linhas("upnp:rootdevice"), linhas(kDIAL)});
}

// Pronta changes nothing for this type. The ports 8001 and 8002 can be left out, because the
// description is served on 9197.
void samsung(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "0aed9b3e-8b4f-4c5e-a6d7-3f2b1c0d9e8f";
  a.http(9197).rota("GET", "/dmr",
                    respostaXML(descricaoUPnP("urn:schemas-upnp-org:device:MediaRenderer:1",
                                                         p.Nome.empty() ? "[TV] Samsung 7 Series (55)" : p.Nome,
                                                         "Samsung Electronics", "UE55TU7000", uuid)));
  if (p.Portas) {
    a.ouvir(8001);
    a.ouvir(8002);
  }
  if (!p.SSDP) return;
  auto linhas = [&](const std::string& st) {
    return resposta(st, {{"CACHE-CONTROL", "max-age=1800"}, {"DATE", kData}, {"ST", st},
                         {"LOCATION", "http://" + ip + ":9197/dmr"}, {"EXT", ""}, {"USN", usn(uuid, st)},
                         {"SERVER", "SHP, UPnP/1.0, Samsung UPnP SDK/1.0"}, {"Content-Length", "0"}});
  };
  a.anunciar({linhas("upnp:rootdevice"), linhas("urn:schemas-upnp-org:device:MediaRenderer:1"),
              linhas("urn:schemas-upnp-org:service:RenderingControl:1"), linhas(kDIAL)});
}

// The simplest of the televisions: one description and one answer, with no bare ports, so neither
// Portas nor Pronta has an effect.
void whale(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "7e1c2d3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b";
  a.http(56789).rota("GET", "/dd.xml",
                     respostaXML(descricaoUPnP("urn:dial-multiscreen-org:device:dial:1",
                                                          p.Nome.empty() ? "Smart TV 43" : p.Nome, "EFL", "EL43S", uuid), {{"Application-URL", "http://" + ip + ":56789/apps/"}}));
  if (!p.SSDP) return;
  a.anunciar({resposta(kDIAL, {{"Cache-Control", "max-age=1800"}, {"Ext", ""},
                               {"Location", "http://" + ip + ":56789/dd.xml"},
                               {"Server", "Linux/4.9.118 UPnP/1.0 Portable SDK for UPnP devices/1.14.0"}, {"ST", kDIAL},
                               {"USN", usn(uuid, kDIAL)}})});
}

// Not a television, yet it answers for upnp:rootdevice just as some of the sets do. What tells it
// apart is the InternetGatewayDevice type, in its description and in one of its answers.
void roteador(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "9f0ca5a1-1dd2-11b2-8d4e-50c7bf1a2b3c";
  a.http(1900).rota("GET", "/igd.xml",
                    respostaXML(descricaoUPnP("urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                                         p.Nome.empty() ? "Archer C6" : p.Nome, "TP-Link", "Archer C6", uuid)));
  if (!p.SSDP) return;
  auto linhas = [&](const std::string& st) {
    return resposta(st, {{"CACHE-CONTROL", "max-age=100"}, {"DATE", kData}, {"EXT", ""},
                         {"LOCATION", "http://" + ip + ":1900/igd.xml"},
                         {"SERVER", "Linux/3.10.14, UPnP/1.0, Portable SDK for UPnP devices/1.6.19"}, {"ST", st},
                         {"USN", usn(uuid, st)}});
  };
  a.anunciar({linhas("upnp:rootdevice"), linhas("uuid:" + uuid), linhas("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
              linhas("urn:schemas-upnp-org:device:WANDevice:1"), linhas("urn:schemas-upnp-org:service:WANIPConnection:1")});
}

// Another device that is not a television. Its Server value contains colons, semicolons and a
// comma, so a header line has to be split at its first colon only.
void impressora(aparelhoFalso& a, const perfilDeAparelho& p) {
  const std::string ip = a.endereco(), uuid = "16a65700-007c-1000-bb49-a0b3cc1d2e3f";
  a.http(8080).rota("GET", "/description.xml",
                    respostaXML(descricaoUPnP("urn:schemas-upnp-org:device:Printer:1",
                                                         p.Nome.empty() ? "HP DeskJet 2700 series [1D2E3F]" : p.Nome, "HP",
                                                         "DeskJet 2700 series", uuid)));
  if (!p.SSDP) return;
  auto linhas = [&](const std::string& st) {
    return resposta(st, {{"Cache-Control", "max-age=180"}, {"Ext", ""}, {"Location", "http://" + ip + ":8080/description.xml"},
                         {"Server", "HP HTTP Server; HP DeskJet 2700 series - 26K67A; Serial Number: CN12K3T4B5; Built: Fri Mar 01, 2024 10:15:00AM {KEP1FN2409AR}"},
                         {"ST", st}, {"USN", usn(uuid, st)}});
  };
  a.anunciar({linhas("upnp:rootdevice"), linhas("urn:schemas-upnp-org:device:Printer:1")});
}

}  // namespace

namespace {

// Why a profile "found by SSDP alone" cannot be had, or nothing when it can: some devices serve
// their descriptions on a probed port, and a ready set opens one.
std::optional<std::string> semPortasImpossivel(const perfilDeAparelho& p) {
  // Ports are on unless the profile turned them off, and then there is nothing to refuse.
  if (p.Portas) return std::nullopt;
  if (p.Tipo == "roku") return "sem-portas: a Roku serves its description and device information on 8060, a probed port";
  if (p.Tipo == "android") return "sem-portas: this Android set serves its description on 8008, a probed port";
  if (p.Tipo == "portas") return "sem-portas: a \"portas\" device is nothing but its ports";
  // These two types can do without ports as long as they are not ready. Types not named in this
  // function pass, unknown ones included; criarAparelho refuses those later.
  if (p.Pronta && (p.Tipo == "lg" || p.Tipo == "firetv")) {
    return "sem-portas: a ready " + p.Tipo + " set listens on a probed port (9922 or 5555)";
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<aparelhoFalso> criarAparelho(const perfilDeAparelho& perfil) {
  // Checked before the device is made, so an impossible profile fails before any port is opened.
  if (auto motivo = semPortasImpossivel(perfil)) throw std::runtime_error(*motivo + " (" + perfil.Endereco + ")");
  auto a = std::make_unique<aparelhoFalso>(perfil.Endereco);
  const std::string& t = perfil.Tipo;
  if (t == "roku") roku(*a, perfil);
  else if (t == "lg") lg(*a, perfil);
  else if (t == "android") android(*a, perfil);
  else if (t == "firetv") firetv(*a, perfil);
  else if (t == "samsung") samsung(*a, perfil);
  else if (t == "whale") whale(*a, perfil);
  else if (t == "roteador") roteador(*a, perfil);
  else if (t == "impressora") impressora(*a, perfil);
  else if (t != "portas") throw std::runtime_error("unknown fake device type " + t);
  // Added after the builder, for every type. For "portas", which has no builder, these are all the
  // device has.
  for (int porta : perfil.PortasExtras) a->ouvir(porta);
  return a;
}

// Here a text that cannot be read is an error that names the text, where lerPerfil just returns
// nothing.
std::unique_ptr<aparelhoFalso> criarAparelho(std::string_view texto) {
  auto perfil = lerPerfil(texto);
  if (!perfil) throw std::runtime_error("bad fake device profile " + std::string(texto));
  return criarAparelho(*perfil);
}

std::optional<perfilDeAparelho> lerPerfil(std::string_view texto) {
  auto arroba = texto.find('@');
  if (arroba == std::string_view::npos || arroba == 0) return std::nullopt;
  perfilDeAparelho perfil;
  perfil.Tipo = std::string(texto.substr(0, arroba));
  std::string_view resto = texto.substr(arroba + 1);
  auto virgula = resto.find(',');
  // With no comma the position is npos, and substr then takes all that is left.
  perfil.Endereco = std::string(resto.substr(0, virgula));
  if (perfil.Endereco.empty()) return std::nullopt;
  // Each pass drops the text up to the last comma found and looks for the next; it ends after an
  // option with no comma behind it. Values therefore cannot contain commas, and a comma at the end
  // gives an empty option, which is refused.
  while (virgula != std::string_view::npos) {
    resto = resto.substr(virgula + 1);
    virgula = resto.find(',');
    std::string_view opcao = resto.substr(0, virgula);
    if (opcao == "pronta") perfil.Pronta = true;
    else if (opcao == "sem-ssdp") perfil.SSDP = false;
    else if (opcao == "sem-portas") perfil.Portas = false;
    else if (opcao.starts_with("nome=")) perfil.Nome = std::string(opcao.substr(5));
    else if (opcao.starts_with("teclas=")) {
      auto status = lerNumero(opcao.substr(7), 100, 599);
      if (!status) return std::nullopt;
      perfil.StatusDasTeclas = static_cast<int>(*status);
    } else if (opcao.starts_with("dev=")) perfil.VersaoDev = std::string(opcao.substr(4));
    else if (opcao.starts_with("senha=")) perfil.Senha = std::string(opcao.substr(6));
    else if (opcao.starts_with("forma=")) perfil.Forma = std::string(opcao.substr(6));
    else if (opcao == "envio-lento") perfil.EnvioLento = true;
    else if (opcao.starts_with("ecp=")) {
      // A set limiting control by mobile apps says so and refuses every key press.
      perfil.ModoECP = std::string(opcao.substr(4));
      // Options take effect from left to right. teclas=200 placed after ecp=limited wins and the
      // keys answer 200; placed before it, it is replaced by 403.
      if (perfil.ModoECP == "limited" || perfil.ModoECP == "disabled") perfil.StatusDasTeclas = 403;
    }
    else if (opcao.starts_with("ficha=")) {
      auto status = lerNumero(opcao.substr(6), 0, 599);
      // Zero is let in for the plain-text answer that roku() gives; 1 to 99 are neither that nor
      // an HTTP status.
      if (!status || (*status > 0 && *status < 100)) return std::nullopt;
      perfil.StatusDaFicha = static_cast<int>(*status);
    } else if (opcao.starts_with("portas=")) {
      std::string_view lista = opcao.substr(7);
      do {
        // With portas=80+443 the first pass takes 80 and leaves 443, and the second finds no plus
        // sign, takes 443 and empties the list, which ends the loop. The loop runs at least once,
        // so an empty list is also put to lerNumero.
        auto mais = lista.find('+');
        auto porta = lerNumero(lista.substr(0, mais), 1, 65535);
        if (!porta) return std::nullopt;
        perfil.PortasExtras.push_back(static_cast<int>(*porta));
        lista = mais == std::string_view::npos ? std::string_view() : lista.substr(mais + 1);
        if (mais != std::string_view::npos && lista.empty()) return std::nullopt;  // a trailing "+"
      } while (!lista.empty());
    } else {
      return std::nullopt;
    }
  }
  return perfil;
}

}  // namespace qrv::fakes
