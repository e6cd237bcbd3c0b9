#pragma once

#include <functional>
#include <thread>

namespace httplib {
class TaskQueue;
}

namespace qrv {

// A cpp-httplib task queue that serves every connection on a thread of its own. The library's
// default is a small pool, which a request that blocks for seconds (a stalled peer in a test)
// would starve. Finished threads are joined as new connections arrive; shutdown joins the rest.
// When no thread can be made, the connection is served on the accepting thread. `criador` makes
// the threads (std::thread by default; tests pass one that fails). For
// `httplib::Server::new_task_queue`, which takes ownership.
httplib::TaskQueue* novaThreadPorConexao(std::function<std::thread(std::function<void()>)> criador = {});

}  // namespace qrv
