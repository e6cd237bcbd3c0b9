#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrv::shell {

// The sets' passwords typed on the page (a Roku's developer password, an LG's passphrase), kept in
// this process's memory for the run only, so that one typed password serves every later install
// on that set: never written to a file, never sent back to the page. Safe from any thread.
class SenhasDaSessao {
 public:
  void guardar(const std::string& ip, const std::string& senha);
  // The password last typed for the address; empty when none was.
  std::string senhaDe(const std::string& ip) const;
  // The addresses that have one, in address order; what the page may know.
  std::vector<std::string> enderecos() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> senhas_;
};

}  // namespace qrv::shell
