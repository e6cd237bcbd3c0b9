// One provisioning in a process of its own, for the test of two processes provisioning at once:
// prints each progress line, then the adb path, or the error; exits 0 on success.
#include <cstdio>

#include "android/provisionar.h"

int main() {
  auto adb = qrv::android::garantirAdb([](const std::string& linha) { std::printf("%s\n", linha.c_str()); });
  if (!adb) {
    std::printf("erro: %s\n", adb.error().texto.c_str());
    return 1;
  }
  std::printf("adb: %s\n", adb->c_str());
  return 0;
}
