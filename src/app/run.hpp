#pragma once
// The process: start-up, the main loop and the shutdown.

namespace vorq::app {

// Runs the program with its command line; answers the exit status.
int RunMain(int argc, char** argv);

}  // namespace vorq::app
