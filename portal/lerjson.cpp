#include "portal/lerjson.h"

#include <climits>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/http.h"
#include "base/json.h"
#include "base/texto.h"
#include "portal/portal.h"

namespace qrv::portal {

namespace {

using JSON = nlohmann::json;

constexpr const char* kIlegivel = "o documento de %s %s";
constexpr const char* kInvalido = "não é JSON válido";
constexpr const char* kGrande = "é grande demais";
constexpr const char* kNaoObjeto = "não é um objeto";

// Length of the valid UTF-8 sequence at `p`, 0 when the byte there starts none.
size_t sequenciaValida(const char* p, const char* fim) {
  auto c = static_cast<unsigned char>(*p);
  size_t tamanho = 0;
  unsigned char minimo = 0x80, maximo = 0xBF;  // range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) tamanho = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    tamanho = 3;
    if (c == 0xE0) minimo = 0xA0;  // overlong
    if (c == 0xED) maximo = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    tamanho = 4;
    if (c == 0xF0) minimo = 0x90;  // overlong
    if (c == 0xF4) maximo = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<size_t>(fim - p) < tamanho) return 0;
  for (size_t k = 1; k < tamanho; ++k) {
    auto seguinte = static_cast<unsigned char>(p[k]);
    bool bom = k == 1 ? (seguinte >= minimo && seguinte <= maximo) : (seguinte >= 0x80 && seguinte <= 0xBF);
    if (!bom) return 0;
  }
  return tamanho;
}

// The document's bytes as the parser reads them, made on the fly so that no copy of the body is
// held. Invalid UTF-8 from outside becomes U+FFFD, one per bad byte, instead of making the whole
// document unreadable: a catalogue saved in Latin-1 still lists its apps. A token longer than
// kTetoDoTexto ends the input with a byte the parser refuses, because the parser buffers a whole
// token (twice) before handing it over.
class Entrada {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Entrada() = default;
  Entrada(std::string_view texto, bool* longo)
      : p_(texto.data()), fim_(texto.data() + texto.size()), longo_(longo) {
    chegar();
  }
  static Entrada fimDe(std::string_view texto) {
    Entrada e;
    e.p_ = e.fim_ = texto.data() + texto.size();
    return e;
  }

  char operator*() const { return atual_; }
  Entrada& operator++() {
    avancar();
    return *this;
  }
  Entrada operator++(int) {
    Entrada antes = *this;
    avancar();
    return antes;
  }
  bool operator==(const Entrada& outra) const { return p_ == outra.p_ && substituto_ == outra.substituto_; }

 private:
  static constexpr char kSubstituto[] = "\xEF\xBF\xBD";

  void avancar() {
    if (encerrada_) {
      p_ = fim_;
      substituto_ = 0;
      return;
    }
    if (substituto_ > 0 && substituto_ < 3) {
      atual_ = kSubstituto[substituto_++];
      contar();
      return;
    }
    substituto_ = 0;
    ++p_;
    chegar();
  }

  void chegar() {
    if (p_ == fim_) return;
    if (restantes_ > 0) {
      --restantes_;
      atual_ = *p_;
    } else if (size_t n = sequenciaValida(p_, fim_); n > 0) {
      restantes_ = n - 1;
      atual_ = *p_;
    } else {
      substituto_ = 1;
      atual_ = kSubstituto[0];
    }
    contar();
  }

  // Follows texts and other tokens through the emitted bytes; bytes of U+FFFD and of multibyte
  // characters are never quotes, backslashes or separators.
  void contar() {
    char c = atual_;
    if (emTexto_) {
      if (escapado_) escapado_ = false;
      else if (c == '\\') escapado_ = true;
      else if (c == '"') {
        emTexto_ = false;
        comprimento_ = 0;
        return;
      }
    } else if (c == '"') {
      emTexto_ = true;
      comprimento_ = 0;
      return;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' || c == ']' ||
               c == '{' || c == '}') {
      comprimento_ = 0;
      return;
    }
    if (++comprimento_ > kTetoDoTexto) {
      *longo_ = true;
      encerrada_ = true;
      atual_ = '\x01';  // a control byte: refused inside and outside texts
    }
  }

  const char* p_ = nullptr;
  const char* fim_ = nullptr;
  bool* longo_ = nullptr;
  char atual_ = 0;
  int substituto_ = 0;    // 1 to 3: which byte of U+FFFD is being given; 0: none
  size_t restantes_ = 0;  // bytes of the current valid sequence still to give
  bool emTexto_ = false, escapado_ = false, encerrada_ = false;
  size_t comprimento_ = 0;
};

// Checks that the text starts with one readable JSON value; what follows it is ignored.
struct Aceitador {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(JSON::number_integer_t) { return true; }
  bool number_unsigned(JSON::number_unsigned_t) { return true; }
  bool number_float(JSON::number_float_t, const JSON::string_t&) { return true; }
  bool string(JSON::string_t&) { return true; }
  bool binary(JSON::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(JSON::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

std::string tipoErrado(std::string_view chave) {
  return formatar("tem \"%.*s\" de tipo errado", static_cast<int>(chave.size()), chave.data());
}

// Fills the fields straight from the parser's events: nothing of the document is kept but the
// values the fields take, so a large array of anything costs no memory. Remembers only the first
// error and goes on after it.
class Preenchedor {
 public:
  explicit Preenchedor(std::span<const Campo> raiz) : raiz_(raiz) {}

  const std::optional<std::string>& erro() const { return erro_; }

  bool null() {
    if (const Campo* campo = campoDoValor(true)) {
      if (const Lista* lista = std::get_if<Lista>(&campo->Destino)) lista->Limpar(lista->Vetor);
    }
    return true;
  }
  bool boolean(bool valor) {
    if (const Campo* campo = campoDoValor(false)) {
      if (auto* destino = std::get_if<bool*>(&campo->Destino)) **destino = valor;
      else erradoEm(*campo);
    }
    return true;
  }
  bool number_integer(JSON::number_integer_t valor) {
    if (const Campo* campo = campoDoValor(false)) inteiro(*campo, valor);
    return true;
  }
  bool number_unsigned(JSON::number_unsigned_t valor) {
    if (const Campo* campo = campoDoValor(false)) {
      if (valor > static_cast<unsigned long long>(LLONG_MAX)) erradoEm(*campo);
      else inteiro(*campo, static_cast<long long>(valor));
    }
    return true;
  }
  bool number_float(JSON::number_float_t, const JSON::string_t&) {
    if (const Campo* campo = campoDoValor(false)) erradoEm(*campo);
    return true;
  }
  bool string(JSON::string_t& valor) {
    if (const Campo* campo = campoDoValor(false)) {
      // The parser clears its buffer before the next token, so the text can be taken whole.
      if (auto* destino = std::get_if<std::string*>(&campo->Destino)) **destino = std::move(valor);
      else erradoEm(*campo);
    }
    return true;
  }
  bool binary(JSON::binary_t&) { return true; }

  bool start_object(std::size_t) {
    if (pulando_ > 0) return ++pulando_, true;
    if (pilha_.empty()) {
      pilha_.push_back({.Campos = raiz_});
      return true;
    }
    Quadro& atual = pilha_.back();
    if (const Lista* lista = atual.Registros) {
      if (lista->Tamanho(lista->Vetor) >= lista->Teto) return pulando_ = 1, true;
      Quadro novo{.Dono = lista->Nova(lista->Vetor)};
      novo.Campos = novo.Dono;
      pilha_.push_back(std::move(novo));
      return true;
    }
    if (const Campo* campo = std::exchange(atual.Pendente, nullptr)) erradoEm(*campo);
    pulando_ = 1;
    return true;
  }
  bool key(JSON::string_t& chave) {
    if (pulando_ > 0) return true;
    Quadro& atual = pilha_.back();
    atual.Pendente = nullptr;
    for (const Campo& campo : atual.Campos) {
      if (iguaisSemCaixa(chave, campo.Chave)) {
        atual.Pendente = &campo;
        break;
      }
    }
    return true;
  }
  bool end_object() { return fechar(); }

  bool start_array(std::size_t) {
    if (pulando_ > 0) return ++pulando_, true;
    pulando_ = 1;
    if (pilha_.empty() || pilha_.back().Registros) {
      anotar(kNaoObjeto);
      return true;
    }
    const Campo* campo = std::exchange(pilha_.back().Pendente, nullptr);
    if (!campo) return true;
    const Lista* lista = std::get_if<Lista>(&campo->Destino);
    if (!lista) {
      erradoEm(*campo);
      return true;
    }
    pulando_ = 0;
    lista->Limpar(lista->Vetor);
    pilha_.push_back({.Registros = lista});
    return true;
  }
  bool end_array() { return fechar(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Quadro {
    std::vector<Campo> Dono;           // the fields of a list entry, owned here
    std::span<const Campo> Campos;     // an object's fields
    const Lista* Registros = nullptr;  // set for an array of records
    const Campo* Pendente = nullptr;   // the field the next value goes to
  };

  // The field a scalar value goes to, or nothing when it goes nowhere.
  const Campo* campoDoValor(bool nulo) {
    if (pulando_ > 0) return nullptr;
    if (pilha_.empty() || pilha_.back().Registros) {
      if (!nulo) anotar(kNaoObjeto);
      return nullptr;
    }
    const Campo* campo = std::exchange(pilha_.back().Pendente, nullptr);
    if (campo && nulo && !std::holds_alternative<Lista>(campo->Destino)) return nullptr;  // null leaves it
    return campo;
  }

  void inteiro(const Campo& campo, long long valor) {
    if (auto* destino = std::get_if<long long*>(&campo.Destino)) **destino = valor;
    else erradoEm(campo);
  }

  bool fechar() {
    if (pulando_ > 0) --pulando_;
    else pilha_.pop_back();
    return true;
  }

  // Only the first error is kept: the others cost nothing, however many a hostile array holds.
  void erradoEm(const Campo& campo) {
    if (!erro_) erro_ = tipoErrado(campo.Chave);
  }
  void anotar(const char* texto) {
    if (!erro_) erro_ = texto;
  }

  std::span<const Campo> raiz_;
  std::vector<Quadro> pilha_;
  size_t pulando_ = 0;  // depth inside a value that goes nowhere
  std::optional<std::string> erro_;
};

// Runs the parser over the first value of the text; false when it is not readable JSON.
template <class Eventos>
bool percorrer(std::string_view corpo, Eventos& eventos, bool& longo) {
  return JSON::sax_parse(Entrada(corpo, &longo), Entrada::fimDe(corpo), &eventos, nlohmann::json::input_format_t::json,
                         /*strict=*/false);
}

// GET with the status and size rules; the body of a 200 answer.
Resultado<std::string> lerCorpo(const std::string& endereco, std::chrono::milliseconds limite) {
  http::Pedido pedido;
  pedido.Endereco = endereco;
  pedido.Limite = limite;
  pedido.Teto = kTetoJSON + 1;  // one byte more tells a document at the cap from a larger one
  auto resposta = http::obter(pedido);
  if (!resposta) return std::unexpected(resposta.error());
  if (resposta->Status != 200) return falha(respondeu(endereco, resposta->Status));
  if (!resposta->Interrupcao.empty()) return falha(resposta->Interrupcao);
  if (resposta->Corpo.size() > kTetoJSON) return falha(formatar(kIlegivel, endereco.c_str(), kGrande));
  return std::move(resposta->Corpo);
}

}  // namespace

Resultado<> decodificarCampos(std::string_view corpo, std::span<const Campo> campos) {
  if (qrv::json::profundidade(corpo) > qrv::json::kProfundidadeMaxima) return falha(kInvalido);
  // A first pass only reads, so that a document found unreadable halfway has changed nothing.
  bool longo = false;
  Aceitador aceitador;
  if (!percorrer(corpo, aceitador, longo)) return falha(longo ? kGrande : kInvalido);
  Preenchedor preenchedor(campos);
  percorrer(corpo, preenchedor, longo);
  if (preenchedor.erro()) return falha(*preenchedor.erro());
  return {};
}

Resultado<> lerCampos(const std::string& endereco, std::span<const Campo> campos, std::chrono::milliseconds limite) {
  auto corpo = lerCorpo(endereco, limite);
  if (!corpo) return std::unexpected(corpo.error());
  if (auto r = decodificarCampos(*corpo, campos); !r) {
    return falha(formatar(kIlegivel, endereco.c_str(), r.error().texto.c_str()));
  }
  return {};
}

}  // namespace qrv::portal
