#pragma once

#include <string>
#include <string_view>

// What the user reads when a set refuses a package: the common refusals of Android's package
// manager each get one Portuguese sentence saying what to do. Pure: no process, no file.
namespace qrv::android {

// "a TV recusou a instalação: " and, for adb's answer to `install`, the sentence of its refusal
// with the refusal's code in parentheses, for support; a refusal without a sentence of its own is
// quoted from "Failure" on. Never holds the local path of the package, which adb puts in its line.
std::string explicarRecusa(std::string_view resposta);

}  // namespace qrv::android
