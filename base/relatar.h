#pragma once

#include <functional>
#include <string>

namespace qrv {

// The running task's report function: appends one progress line to the task. Callable from any
// thread. Every installer and the self-update take it; the task registry gives it.
using Relatar = std::function<void(const std::string& linha)>;

}  // namespace qrv
