/*
 * Lays out the arguments of an app window in a fixed order: address, shared switches, profile
 * folder, extensions off, then window class.
 */
#include "platform/browser_cmdline.hpp"

#include "platform/desktop.hpp"

namespace vorq::platform {

std::vector<std::string> appModeArgs(const std::string& url, const std::string& profileDir) {
  std::vector<std::string> args = {"--app=" + url};
  for (const char* f : kAppModeFlags) args.emplace_back(f);
  args.push_back("--user-data-dir=" + profileDir);
  args.emplace_back("--disable-extensions");
  args.push_back(windowClassArg());
  return args;
}

}  // namespace vorq::platform
