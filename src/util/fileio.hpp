#pragma once
// Whole-file reads and complete writes at the file-descriptor level, keeping
// the error number so callers can tell "does not exist" from other faults.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vorq::util {

// The whole file, or the errno of the failure (ENOENT when it is missing).
std::expected<std::string, int> ReadFileBytes(const std::filesystem::path& path);

// Writes every byte (retrying short writes); false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace vorq::util
