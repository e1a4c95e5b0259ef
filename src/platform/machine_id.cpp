/*
 * Goes through the paths in order and answers the first content that isn't blank; a file that is
 * missing or blank just moves the search on.
 */
#include "platform/machine_id.hpp"

#include "util/syserr.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace vorq::platform {

util::Result<std::string> MachineIDFrom(std::initializer_list<const char*> paths) {
  std::string lastError = "no machine id file";
  for (const char* path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Each failure replaces the one before, so the error tells of the last path tried.
      lastError = util::SysError("open", path, errno).message();
      continue;
    }
    std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = id.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
      lastError = std::string(path) + " is empty";
      continue;
    }
    // Some character isn't blank here, so this search can't fail.
    const auto last = id.find_last_not_of(" \t\r\n");
    return id.substr(first, last - first + 1);
  }
  return util::fail(lastError);
}

util::Result<std::string> MachineID() { return MachineIDFrom({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

}  // namespace vorq::platform
