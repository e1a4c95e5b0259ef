#pragma once
// The fatal-error report: when the process dies of a fatal signal, the
// signal, the stack of the thread that received it and then the stack of
// every other thread are written to the registered file, then the process
// ends as the signal demands. Each other thread is asked for its stack with
// a real-time signal (SIGRTMAX - 2, reserved for this) and given a quarter
// of a second to answer; one that does not is listed without a stack.
#include "util/error.hpp"

namespace vorq::platform {

// Registers the file (the handler keeps its own duplicate of fd) and
// installs the handlers once. The report's first line names the signal:
// "SIGQUIT: quit" for a quit request, "fatal error: ..." for a fault.
util::Status SetCrashOutput(int fd);

}  // namespace vorq::platform
