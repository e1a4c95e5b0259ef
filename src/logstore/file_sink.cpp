#include "logstore/file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "logstore/files.hpp"

namespace vorq::logstore {

namespace {
constexpr std::size_t kBufferSize = 4096;
constexpr std::uint64_t kEarlyStep = 1 << 20;
}

// A sink still open here was given up after a failure its owner answered
// already; an owner that needs the outcome of closing calls Close itself.
BufferedFileSink::~BufferedFileSink() { (void)Close(); }

util::Status BufferedFileSink::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(fmt::format("write {}: {}", path_, ErrnoText(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  if (early_ && written_ - started_ >= kEarlyStep) {
    // Only a start: the call does not wait for the disk, and a failure here
    // costs nothing but the head start.
    (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                            SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  return {};
}

util::Status BufferedFileSink::Write(std::string_view bytes) {
  if (fd_ < 0) return util::fail(fmt::format("write {}: file already closed", path_));
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return {};
  }
  if (auto st = Flush(); !st) return st;
  if (bytes.size() >= kBufferSize) return WriteAll(bytes);
  buf_.append(bytes);
  return {};
}

util::Status BufferedFileSink::Flush() {
  if (buf_.empty()) return {};
  auto st = WriteAll(buf_);
  buf_.clear();
  return st;
}

util::Status BufferedFileSink::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return util::fail(fmt::format("close {}: {}", path_, ErrnoText(errno)));
  return {};
}

}  // namespace vorq::logstore
