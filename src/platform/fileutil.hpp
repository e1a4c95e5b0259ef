#pragma once
// Small file helpers of the platform layer.
#include <string>

#include "util/error.hpp"

namespace vorq::platform {

// The whole content of a file.
util::Result<std::string> readWholeFile(const std::string& path);

// Writes a file through a temporary file in the same folder and a rename, so
// the file is either the old or the new content, never half-written.
util::Status writeFileAtomic(const std::string& path, const std::string& content, unsigned mode = 0644);

}  // namespace vorq::platform
