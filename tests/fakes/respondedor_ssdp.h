#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// A fake SSDP device: it joins 239.255.255.250 on loopback, listens on port 1900 beside every
// other fake (SO_REUSEADDR: each gets its own copy of a search), and answers each M-SEARCH by
// unicast from its own 127.0.0.N address, one datagram per matching answer, as real devices do.
//
// Every fake in the namespace hears every search, so a search also collects the answers of the
// fakes of any other test running at that moment. CTest tests that start responders or search
// take the RESOURCE_LOCK "ssdp".
namespace qrv::fakes {

// One answer: the search target it belongs to and the whole datagram text.
struct respostaSSDP {
  std::string ST;
  std::string Texto;
};

class RespondedorSSDP {
 public:
  // An M-SEARCH for "ssdp:all" gets every answer; one for another target gets those whose ST
  // equals it. Each answer waits a random time up to the smaller of the search's MX and
  // `atrasoMaximo`, as devices spread their answers. Throws std::runtime_error when the sockets
  // cannot be opened.
  RespondedorSSDP(std::string endereco, std::vector<respostaSSDP> respostas,
                  std::chrono::milliseconds atrasoMaximo = std::chrono::milliseconds(150));
  ~RespondedorSSDP();
  RespondedorSSDP(const RespondedorSSDP&) = delete;
  RespondedorSSDP& operator=(const RespondedorSSDP&) = delete;

  int buscas() const { return buscas_; }  // M-SEARCH datagrams heard

 private:
  void atender();

  std::string endereco_;
  std::vector<respostaSSDP> respostas_;
  std::chrono::milliseconds atrasoMaximo_;
  int grupo_ = -1;     // 0.0.0.0:1900, member of the group
  int resposta_ = -1;  // 127.0.0.N:0, the answers' source
  int parar_ = -1;
  std::atomic<int> buscas_{0};
  std::thread linha_;
};

}  // namespace qrv::fakes
