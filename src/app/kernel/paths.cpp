/*
 * Builds absolute folder paths under the current data folder.
 */
#include "app/kernel/paths.hpp"

#include <filesystem>

namespace vorq::app {

namespace fs = std::filesystem;

std::string DataPaths::dataSubdir(std::string_view name) const {
  const std::string dir = dataDir();
  if (dir.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(dir) / name, ec);
  // If resolving fails, the plain joined path is returned instead.
  return ec ? (fs::path(dir) / name).string() : p.lexically_normal().string();
}

}  // namespace vorq::app
