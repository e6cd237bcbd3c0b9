#pragma once

#include <functional>
#include <string>

namespace qrv::android {

// The running task's report function: appends one progress line. Callable from any thread.
using Relatar = std::function<void(const std::string& linha)>;

}  // namespace qrv::android
