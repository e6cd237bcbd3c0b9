#include "shell/senhas.h"

namespace qrv::shell {

void SenhasDaSessao::guardar(const std::string& ip, const std::string& senha) {
  std::lock_guard trava(mu_);
  senhas_[ip] = senha;
}

std::string SenhasDaSessao::senhaDe(const std::string& ip) const {
  std::lock_guard trava(mu_);
  auto achada = senhas_.find(ip);
  return achada == senhas_.end() ? std::string() : achada->second;
}

std::vector<std::string> SenhasDaSessao::enderecos() const {
  std::lock_guard trava(mu_);
  std::vector<std::string> ips;
  for (const auto& [ip, senha] : senhas_) ips.push_back(ip);
  return ips;
}

}  // namespace qrv::shell
