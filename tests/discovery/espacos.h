#pragma once

#include <functional>
#include <string>
#include <vector>

// Network namespaces of a test's own, joined by veth pairs, for networks shaped like a home's:
// a computer with a LAN and a VPN, a television behind a cable. The addresses exist only inside
// these namespaces; nothing reaches the suite's namespace or the machine's. Needs root.
namespace qrv::teste {

class Espaco {
 public:
  // `nome` is made unique with this process's id; `ip netns add` makes it, the destructor
  // deletes it with every interface inside.
  explicit Espaco(const std::string& nome);
  ~Espaco();
  Espaco(const Espaco&) = delete;
  Espaco& operator=(const Espaco&) = delete;

  const std::string& nome() const { return nome_; }

  // Runs `ip -n <this> ARGS...`; throws std::runtime_error with ip's output when it fails.
  void ip(const std::vector<std::string>& argumentos) const;

  // Runs `trabalho` on a thread that entered this namespace, and waits for it. Threads it starts
  // are in the namespace too, and so are the sockets they open, for as long as they live.
  void dentro(const std::function<void()>& trabalho) const;

 private:
  std::string nome_;
};

// A veth pair: `a` named `nomeA` with `enderecoA` (CIDR) in `ladoA`, and its peer likewise; both
// brought up.
void ligar(const Espaco& ladoA, const std::string& nomeA, const std::string& enderecoA, const Espaco& ladoB,
           const std::string& nomeB, const std::string& enderecoB);

// A socket in the namespace that joins the SSDP group on the interface with this address, so that
// searches arriving there reach the fake responders of the namespace (they join on loopback and
// take every group member's traffic). Closed when the returned value is dropped.
class MembroDoGrupo {
 public:
  MembroDoGrupo(const Espaco& espaco, const std::string& endereco);
  ~MembroDoGrupo();
  MembroDoGrupo(const MembroDoGrupo&) = delete;
  MembroDoGrupo& operator=(const MembroDoGrupo&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace qrv::teste
