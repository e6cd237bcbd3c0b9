#pragma once

#include <string>
#include <string_view>

namespace qrv {

// printf-style formatting for the user's message templates ("%s respondeu %d").
std::string formatar(const char* modelo, ...) __attribute__((format(printf, 1, 2)));

std::string minusculas(std::string_view texto);
std::string maiusculas(std::string_view texto);
bool iguaisSemCaixa(std::string_view a, std::string_view b);
std::string_view aparar(std::string_view texto);

// The last line of a tool's answer, trimmed; empty for a blank text. Messages quote it.
std::string ultimaLinha(std::string_view texto);

// Bytes as lower-case hexadecimal, two characters per byte, high half first.
std::string hexadecimal(std::string_view bytes);

// Percent-encodes every byte but ASCII letters, digits, "-", ".", "_", "~" and those in `livres`
// (upper-case hexadecimal), for a query value (no `livres`) or a path ("/").
std::string codificarNaURL(std::string_view texto, std::string_view livres = "");

// The text of errno (or the given code) as the platform words it.
std::string erroDoSistema(int codigo);
std::string erroDoSistema();

}  // namespace qrv
