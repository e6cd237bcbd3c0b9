#pragma once

namespace httplib {
class TaskQueue;
}

namespace qrv {

// A cpp-httplib task queue that serves every connection on a thread of its own. The library's
// default is a small pool, which a request that blocks for seconds (the sweep, a stalled peer in
// a test) would starve. Finished threads are joined as new connections arrive; shutdown joins
// the rest. For `httplib::Server::new_task_queue`, which takes ownership.
httplib::TaskQueue* novaThreadPorConexao();

}  // namespace qrv
