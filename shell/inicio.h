#pragma once

namespace qrv::shell {

// Chooses the mode from the first argument and runs it. In the interactive run it never returns
// except with the listener failure's status 1: the program ends through the close route or the
// idle watchdog.
int iniciar(int argc, char** argv);

// Ends the process at once with the status, no clean-up; the start line is already flushed.
[[noreturn]] void sairJa(int status);

}  // namespace qrv::shell
