#include "app/run.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/app_http.hpp"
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

  app->wsHub.SetMainGoneCallback([a = app.get()] { a->quit.Raise(); });
  auto http = HTTPService::Bind(*app, opts.port);
  if (!http) logger::Fatalf("{}", http.error().message());
  if (opts.e2e) {
    std::printf("VORQLOGGER_URL=%s\n", (*http)->server().launchURL().c_str());
    std::fflush(stdout);
  }
  (*http)->start();
  app->quit.Wait();
  (*http)->stop(std::chrono::seconds(5));
  return 0;
}

}  // namespace vorq::app
