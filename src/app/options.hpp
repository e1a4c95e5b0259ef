#pragma once
// The command line: eleven options, each written with one or two leading
// dashes, the value after "=" or as the next argument.
#include <string>
#include <variant>
#include <vector>

namespace vorq::app {

struct Options {
  std::string browser;
  std::string mode = "app";
  int port = 8080;
  bool verbose = false;
  std::string sprintTest;
  std::string timeAnchor;
  bool init = false;
  bool noRecents = false;
  bool testNoBrowser = false;
  bool e2e = false;
  std::string relay;
};

// What parsing ends in: the options, or a text to print and an exit status
// (the usage text after a bad option, or the help text).
struct ParseExit {
  std::string text;
  bool toStderr = true;
  int status = 2;
};

std::variant<Options, ParseExit> ParseOptions(const std::vector<std::string>& args);

}  // namespace vorq::app
