#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/erro.h"

// Reading the portal's JSON documents into records, each described by a table of its fields
// (`camposDe(registro)`, found next to the record). Keys are matched without regard to letter
// case, unknown keys are ignored and absent keys leave their fields as they were. Only the first
// JSON value of the body counts. A value of the wrong type is an error, but the other fields are
// still filled. Documents larger than kTetoJSON, nested deeper than json::kProfundidadeMaxima or
// holding one text (or number) longer than kTetoDoTexto are unreadable, and an unreadable
// document changes nothing.
namespace qrv::portal {

inline constexpr std::chrono::milliseconds kLimiteJSON = std::chrono::seconds(8);
inline constexpr size_t kTetoJSON = 4 * 1024 * 1024;
// Far above any name, summary or address; bounds what the parser buffers for one token.
inline constexpr size_t kTetoDoTexto = 256 * 1024;

struct Campo;

// A JSON array of records of one kind, kept in a vector. An array replaces the vector's entries;
// entries that are not objects are left out (null silently, anything else with an error), and
// objects past `Teto` entries are skipped without being kept.
struct Lista {
  void* Vetor;
  size_t Teto;
  void (*Limpar)(void* vetor);
  size_t (*Tamanho)(const void* vetor);
  std::vector<Campo> (*Nova)(void* vetor);  // appends an entry and gives its fields
};

// One key of a JSON object and the record field its value goes to.
struct Campo {
  std::string_view Chave;
  std::variant<std::string*, long long*, bool*, Lista> Destino;
};

template <class Registro>
Lista listaDe(std::vector<Registro>& vetor, size_t teto) {
  return {
      .Vetor = &vetor,
      .Teto = teto,
      .Limpar = [](void* v) { static_cast<std::vector<Registro>*>(v)->clear(); },
      .Tamanho = [](const void* v) { return static_cast<const std::vector<Registro>*>(v)->size(); },
      .Nova =
          [](void* v) {
            auto campos = camposDe(static_cast<std::vector<Registro>*>(v)->emplace_back());
            return std::vector<Campo>(campos.begin(), campos.end());
          },
  };
}

// The decoding alone, from a body already read, into the fields of the table.
Resultado<> decodificarCampos(std::string_view corpo, std::span<const Campo> campos);

// GET with a fresh client bounded by `limite` in total; status 200 required, then decoded.
Resultado<> lerCampos(const std::string& endereco, std::span<const Campo> campos,
                      std::chrono::milliseconds limite = kLimiteJSON);

template <class Registro>
Resultado<> decodificarJSON(std::string_view corpo, Registro& registro) {
  const auto campos = camposDe(registro);
  return decodificarCampos(corpo, campos);
}

template <class Registro>
Resultado<> lerJSON(const std::string& endereco, Registro& registro, std::chrono::milliseconds limite = kLimiteJSON) {
  const auto campos = camposDe(registro);
  return lerCampos(endereco, campos, limite);
}

}  // namespace qrv::portal
