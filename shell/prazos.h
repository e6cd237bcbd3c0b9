#pragma once

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace qrv::shell {

// The request-deadline keeper of the local web server. A request must be whole within its
// deadline of the connection becoming free for it; a late one has its socket shut down, and the
// connection's thread, seeing the end of its stream, ends. Without it a client trickling bytes
// would hold a thread for ever: the library's silence limit never fires for it.
//
// Invariant: the keeper shuts a descriptor down only while holding its lock, and only after
// finding its connection in the set during that same hold (never one remembered across a wait);
// it forgets a connection, under that lock, when libmicrohttpd reports it closed. It relies
// on libmicrohttpd's close order in thread-per-connection mode, the same in 0.9.75, 0.9.76, 0.9.77,
// 1.0.0 and 1.0.1 (the configuration refuses other versions): the connection's thread
// never closes its socket (it ends with shutdown(SHUT_WR)); the polling thread joins that thread,
// calls the connection notification with MHD_CONNECTION_NOTIFY_CLOSED, and closes the descriptor
// only once that call has returned (MHD_cleanup_connections; a connection whose thread could not
// be made takes the same order). So no descriptor number the keeper holds can have been handed
// out again by the system. Read the library again before relying on this with another version or
// another threading mode: MHD_cleanup_connections, new_connection_process_'s failure path and the
// end of thread_main_handle_connection, in daemon.c (connection.c only ever shuts sockets down).
//
// The library calls notificar on its polling thread, and pedidoRecebido and pedidoRespondido on
// a connection's own thread.
class Prazos {
 public:
  explicit Prazos(std::chrono::milliseconds prazo);
  ~Prazos();
  Prazos(const Prazos&) = delete;
  Prazos& operator=(const Prazos&) = delete;

  // Starts the keeper's thread. Throws std::system_error when it cannot be made.
  void iniciar();
  // Stops and joins the keeper's thread; call after the library has stopped.
  void parar();

  // MHD_OPTION_NOTIFY_CONNECTION, with the keeper as its argument: a connection has started (its
  // deadline runs from now) or is closed. The socket context is the keeper's.
  static void notificar(void* cls, MHD_Connection* conexao, void** contexto, MHD_ConnectionNotificationCode codigo);

  // The request has arrived whole: what remains is ours to answer, with no deadline.
  static void pedidoRecebido(MHD_Connection* conexao);
  // The answer is gone: the connection is free for the next request, which gets its own time.
  void pedidoRespondido(MHD_Connection* conexao);

 private:
  struct Vigiada;
  void aberta(MHD_Connection* conexao, void** contexto);
  void fechada(void** contexto);
  void vigiar();

  const std::chrono::milliseconds prazo_;
  std::mutex mu_;
  std::condition_variable acordar_;
  std::unordered_set<Vigiada*> vigiadas_;  // guarded by mu_
  bool parar_ = false;                     // guarded by mu_
  std::thread thread_;
};

}  // namespace qrv::shell
