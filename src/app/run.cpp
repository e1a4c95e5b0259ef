#include "app/run.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/options.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

int RunMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = ParseOptions(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->toStderr ? stderr : stdout);
    return exit->status;
  }
  Options opts = std::get<Options>(parsed);
  logger::Init(opts.verbose);
  auto app = NewApp();
  app->shell.options = StartOptions{opts.e2e, opts.testNoBrowser};
  return 0;
}

}  // namespace vorq::app
