#include "tests/portal/portal_falso.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tests/apoio/conexoes.h"
#include "tests/fakes/servir.h"

namespace qrv::teste {

namespace {

const char* kIcone =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="12" fill="#1f6feb"/>)"
    R"(<text x="32" y="42" font-size="28" text-anchor="middle" fill="#fff" font-family="sans-serif">Q</text></svg>)";

uint32_t crc32(std::string_view dados) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : dados) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void pequenoFinal(std::string& saida, uint32_t valor, int bytes) {
  for (int i = 0; i < bytes; ++i) saida += static_cast<char>((valor >> (8 * i)) & 0xFF);
}

// gzip with stored (uncompressed) deflate blocks: valid for any reader, no zlib needed.
std::string gzipSemCompressao(std::string_view original) {
  std::string saida("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::string_view dados = original;
  do {
    size_t tamanho = std::min<size_t>(dados.size(), 65535);
    bool ultimo = tamanho == dados.size();
    saida += static_cast<char>(ultimo ? 1 : 0);
    pequenoFinal(saida, static_cast<uint32_t>(tamanho), 2);
    pequenoFinal(saida, static_cast<uint32_t>(~tamanho & 0xFFFF), 2);
    saida.append(dados.substr(0, tamanho));
    dados.remove_prefix(tamanho);
  } while (!dados.empty());
  pequenoFinal(saida, crc32(original), 4);
  pequenoFinal(saida, static_cast<uint32_t>(original.size()), 4);
  return saida;
}

std::string octal(size_t valor, size_t largura) {
  std::string texto(largura - 1, '0');
  for (size_t i = largura - 1; i-- > 0 && valor;) {
    texto[i] = static_cast<char>('0' + (valor & 7));
    valor >>= 3;
  }
  return texto + '\0';
}

std::string tarComUmArquivo(const std::string& nome, const std::string& conteudo) {
  std::string cabecalho(512, '\0');
  auto escrever = [&](size_t posicao, const std::string& texto) { cabecalho.replace(posicao, texto.size(), texto); };
  escrever(0, nome);
  escrever(100, octal(0644, 8));
  escrever(108, octal(0, 8));
  escrever(116, octal(0, 8));
  escrever(124, octal(conteudo.size(), 12));
  escrever(136, octal(0, 12));
  escrever(148, std::string(8, ' '));
  cabecalho[156] = '0';
  escrever(257, std::string("ustar\0" "00", 8));
  unsigned soma = 0;
  for (unsigned char c : cabecalho) soma += c;
  escrever(148, octal(soma, 7) + ' ');
  std::string tar = cabecalho + conteudo;
  tar.resize((tar.size() + 511) / 512 * 512, '\0');
  return tar + std::string(1024, '\0');
}

std::string membroAr(const std::string& nome, const std::string& conteudo) {
  auto campo = [](std::string texto, size_t largura) {
    texto.resize(largura, ' ');
    return texto;
  };
  std::string membro = campo(nome, 16) + campo("0", 12) + campo("0", 6) + campo("0", 6) + campo("100644", 8) +
                       campo(std::to_string(conteudo.size()), 10) + "`\n" + conteudo;
  if (conteudo.size() % 2) membro += '\n';
  return membro;
}

}  // namespace

struct PortalFalso::Estado {
  httplib::Server servidor;
  std::thread escuta;
  std::string endereco;
  int porta = 0;

  mutable std::mutex mutex;
  std::condition_variable parou;
  bool parando = false;
  std::map<std::string, RespostaFalsa> respostas;
  std::map<std::string, int> contagem;

  // Waits the pause, or less when the server stops; false when it stopped.
  bool pausar(std::chrono::milliseconds pausa) {
    std::unique_lock trava(mutex);
    return !parou.wait_for(trava, pausa, [&] { return parando; });
  }
  void esperarParada() {
    std::unique_lock trava(mutex);
    parou.wait(trava, [&] { return parando; });
  }
  void responder(const httplib::Request& pedido, httplib::Response& resposta);
};

void PortalFalso::Estado::responder(const httplib::Request& pedido, httplib::Response& resposta) {
  RespostaFalsa falsa;
  {
    std::lock_guard trava(mutex);
    ++contagem[pedido.path];
    auto it = respostas.find(pedido.path);
    if (it == respostas.end()) {
      resposta.status = 404;
      resposta.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    falsa = it->second;
  }
  resposta.status = falsa.Status;
  if (!falsa.Local.empty()) resposta.set_header("Location", falsa.Local);

  auto corpo = std::make_shared<std::string>(std::move(falsa.Corpo));
  std::shared_ptr<std::ifstream> arquivo;
  size_t tamanho = corpo->size();
  if (!falsa.Arquivo.empty()) {
    arquivo = std::make_shared<std::ifstream>(falsa.Arquivo, std::ios::binary | std::ios::ate);
    if (!*arquivo) {
      resposta.status = 500;
      resposta.set_content("arquivo ausente\n", "text/plain");
      return;
    }
    tamanho = static_cast<size_t>(arquivo->tellg());
    arquivo->seekg(0);
  }
  bool simples = !arquivo && falsa.Pedaco == 0 && falsa.ParaApos >= tamanho;
  if (simples) {
    resposta.set_content(*corpo, falsa.Tipo);
    return;
  }
  size_t pedaco = falsa.Pedaco ? falsa.Pedaco : 64 * 1024;
  resposta.set_content_provider(
      tamanho, falsa.Tipo,
      [this, corpo, arquivo, pedaco, tamanho, falsa](size_t inicio, size_t resta, httplib::DataSink& sink) {
        if (inicio >= falsa.ParaApos) {
          esperarParada();
          return false;
        }
        size_t quanto = std::min({pedaco, resta, falsa.ParaApos - inicio});
        std::string dados;
        if (arquivo) {
          dados.resize(quanto);
          arquivo->read(dados.data(), static_cast<std::streamsize>(quanto));
          dados.resize(static_cast<size_t>(arquivo->gcount()));
          if (dados.empty()) return false;
        } else {
          dados = corpo->substr(inicio, quanto);
        }
        if (!sink.write(dados.data(), dados.size())) return false;
        if (falsa.Pausa.count() > 0 && inicio + dados.size() < tamanho) return pausar(falsa.Pausa);
        return true;
      });
}

PortalFalso::PortalFalso(const std::string& ip) : estado_(std::make_shared<Estado>()) {
  Estado& estado = *estado_;
  estado.servidor.new_task_queue = [] { return novaThreadPorConexao(); };
  estado.servidor.Get(".*", [&estado](const httplib::Request& pedido, httplib::Response& resposta) {
    estado.responder(pedido, resposta);
  });
  estado.porta = estado.servidor.bind_to_any_port(ip);
  if (estado.porta <= 0) throw std::runtime_error("o portal falso não conseguiu abrir uma porta em " + ip);
  estado.endereco = "http://" + ip + ":" + std::to_string(estado.porta);
  fakes::servirEmLinha(estado.servidor, estado.escuta, "o portal falso não conseguiu servir em " + estado.endereco);

  const std::string& base = estado.endereco;
  definir("/downloads/apps-da-tv.json", {.Corpo = catalogoPadrao(base)});
  definir("/downloads/instalador_tv/versao.json", {.Corpo = versaoJSON("1.9", 10)});
  definir("/downloads/tv/versao.json", {.Corpo = versaoJSON("3.2.1", 321)});
  definir("/uploads/quorvanos-na-tv-lg.json", {.Corpo = R"({"versao":"3.2.1","mostra":"3.2"})"});
  definir("/uploads/quorvanos-na-tv-roku.json", {.Corpo = R"J({"versao":"3.2.1","mostra":"3.2 (Roku)"})J"});
  // Packages the fake adb can install: it reads the package and versions from their lines.
  definir("/downloads/tv/baixar", {.Tipo = "application/octet-stream", .Corpo = apkFalso("br.com.bravelume.tv", 321, "3.2.1")});
  definir("/downloads/pequenos/baixar",
          {.Tipo = "application/octet-stream", .Corpo = apkFalso("br.com.bravelume.pequenos", 140, "1.4.0")});
  definir("/downloads/fila/baixar", {.Tipo = "application/octet-stream", .Corpo = apkFalso("br.com.bravelume.fila", 203, "2.0.3")});
  for (const char* caminho : {"/uploads/quorvanos-na-tv-roku.zip", "/downloads/instalador_tv/baixar/mac"}) {
    definir(caminho, {.Tipo = "application/octet-stream", .Corpo = zipVazio()});
  }
  definir("/uploads/quorvanos-na-tv-lg.ipk",
          {.Tipo = "application/octet-stream", .Corpo = ipkMinimo("br.com.bravelume.tv", "3.2.1")});
  definir("/uploads/quorvanos-fila-lg.ipk",
          {.Tipo = "application/octet-stream", .Corpo = ipkMinimo("br.com.bravelume.fila", "2.0.3")});
  for (const char* chave : {"tv", "pequenos", "fila"}) {
    definir(std::string("/icones/") + chave + ".svg", {.Tipo = "image/svg+xml", .Corpo = kIcone});
  }
}

PortalFalso::~PortalFalso() {
  {
    std::lock_guard trava(estado_->mutex);
    estado_->parando = true;
  }
  estado_->parou.notify_all();
  estado_->servidor.stop();
  if (estado_->escuta.joinable()) estado_->escuta.join();
}

const std::string& PortalFalso::endereco() const { return estado_->endereco; }
int PortalFalso::porta() const { return estado_->porta; }

void PortalFalso::definir(const std::string& caminho, RespostaFalsa resposta) {
  std::lock_guard trava(estado_->mutex);
  estado_->respostas[caminho] = std::move(resposta);
}

void PortalFalso::remover(const std::string& caminho) {
  std::lock_guard trava(estado_->mutex);
  estado_->respostas.erase(caminho);
}

int PortalFalso::pedidos(const std::string& caminho) const {
  std::lock_guard trava(estado_->mutex);
  auto it = estado_->contagem.find(caminho);
  return it == estado_->contagem.end() ? 0 : it->second;
}

std::string catalogoPadrao(const std::string& base) {
  auto app = [&](const char* chave, const char* nome, const char* resumo, const char* versao, long long numero,
                 const char* cor, const char* dica, bool lg) {
    std::string pacote = std::string("br.com.bravelume.") + chave;
    return nlohmann::ordered_json{
        {"chave", chave},
        {"nome", nome},
        {"resumo", resumo},
        {"pacote", pacote},
        {"versao", versao},
        {"numero", numero},
        {"cor", cor},
        {"icone", base + "/icones/" + chave + ".svg"},
        {"baixar", base + "/downloads/" + chave + "/baixar"},
        {"dica", dica},
        {"lg", lg},
        {"ipk", !lg ? std::string() : std::string(chave) == "tv" ? base + "/uploads/quorvanos-na-tv-lg.ipk"
                                                                  : base + "/uploads/quorvanos-" + chave + "-lg.ipk"},
    };
  };
  nlohmann::ordered_json catalogo = {
      {"apps",
       {
           app("tv", "Quorvanos na TV", "O cardápio e as promoções da loja na TV.", "3.2.1", 321, "#1f6feb",
               "na TV aparece um código: no PDV, em Exibir na TV, escreva o código para ativar.", true),
           app("pequenos", "Quorvanos Pequenos", "Desenhos e jogos para as crianças da loja.", "1.4.0", 140,
               "#e3a008", "", false),
           app("fila", "Quorvanos Fila", "Chamada de senhas na TV.", "2.0.3", 203, "#0e9f6e",
               "abra o app e escolha o guichê.", true),
       }},
  };
  return catalogo.dump();
}

std::string versaoJSON(const std::string& versao, long long numero) {
  return nlohmann::ordered_json{{"versao", versao}, {"numero", numero}}.dump();
}

// An empty zip archive: just the end-of-central-directory record.
std::string apkFalso(const std::string& pacote, long long codigo, const std::string& nome) {
  return std::string("PK\x03\x04\n", 5) + "package=" + pacote + "\nversionCode=" + std::to_string(codigo) +
         "\nversionName=" + nome + "\n";
}

std::string zipVazio() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// An ar archive laid out as webOS packages are: debian-binary, control.tar.gz, data.tar.gz.
std::string ipkMinimo(const std::string& pacote, const std::string& versao) {
  std::string controle = "Package: " + pacote + "\nVersion: " + versao + "\nArchitecture: all\n";
  return "!<arch>\n" + membroAr("debian-binary", "2.0\n") +
         membroAr("control.tar.gz", gzipSemCompressao(tarComUmArquivo("./control", controle))) +
         membroAr("data.tar.gz", gzipSemCompressao(std::string(1024, '\0')));
}

}  // namespace qrv::teste
