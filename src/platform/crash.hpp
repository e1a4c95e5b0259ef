#pragma once
// The fatal-error report: when the process dies of a fatal signal, the
// signal and the failing thread's stack are written to the registered file,
// then the process ends as the signal demands.
#include "util/error.hpp"

namespace vorq::platform {

// Registers the file (the handler keeps its own duplicate of fd) and
// installs the handlers once. The report's first line names the signal:
// "SIGQUIT: quit" for a quit request, "fatal error: ..." for a fault.
util::Status SetCrashOutput(int fd);

}  // namespace vorq::platform
