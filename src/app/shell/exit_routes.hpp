#pragma once
// POST /api/exit: the windows' way to end the program.
#include "web/http.hpp"

namespace vorq::app {

class ShellService;

// Answers {"success": true, "message": "Shutting down..."} and raises the
// quit signal 100 ms later, so the answer reaches the window first.
web::Handler handleExit(ShellService& shell);

}  // namespace vorq::app
