#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qrv::fakes {

// A port that accepts connections and closes them at once: what a probe sees of a service it
// does not speak to (adb, SSH, a websocket). Started by the constructor, stopped by the
// destructor.
class OuvinteTCP {
 public:
  // Throws std::runtime_error when the address and port cannot be bound.
  OuvinteTCP(const std::string& endereco, int porta);
  ~OuvinteTCP();
  OuvinteTCP(const OuvinteTCP&) = delete;
  OuvinteTCP& operator=(const OuvinteTCP&) = delete;

  int conexoes() const { return conexoes_; }

 private:
  int escuta_ = -1;
  int parar_ = -1;  // eventfd that wakes the accepting thread
  std::atomic<int> conexoes_{0};
  std::thread linha_;
};

}  // namespace qrv::fakes
