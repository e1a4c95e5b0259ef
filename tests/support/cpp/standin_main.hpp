#pragma once
// What the stand-in programs share: a stop on SIGTERM or SIGINT only, and
// whole lines on standard output from several threads.
#include <signal.h>

#include <iostream>
#include <mutex>
#include <string_view>

namespace vorq::testing {

// Blocks SIGTERM and SIGINT in the calling thread; threads started after it
// inherit the mask, so only waitForStop receives them. Call before starting
// any server thread.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void waitForStop() const {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
};

// Prints each line whole and flushed, whichever thread says it.
class LinePrinter {
 public:
  void operator()(std::string_view line) {
    std::lock_guard lock(mu_);
    std::cout << line << std::endl;
  }

 private:
  std::mutex mu_;
};

}  // namespace vorq::testing
