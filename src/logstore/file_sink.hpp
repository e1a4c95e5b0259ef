#pragma once
// A ByteSink over a file descriptor with a 4096-byte buffer; errors carry
// the system's lower-case text.
#include <string>

#include "util/byte_sink.hpp"

namespace vorq::logstore {

class BufferedFileSink : public util::ByteSink {
 public:
  explicit BufferedFileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~BufferedFileSink() override;
  BufferedFileSink(const BufferedFileSink&) = delete;
  BufferedFileSink& operator=(const BufferedFileSink&) = delete;

  util::Status Write(std::string_view bytes) override;
  util::Status Flush();
  // Closes the descriptor (once); later calls do nothing.
  util::Status Close();

 private:
  util::Status WriteAll(std::string_view bytes);
  int fd_;
  std::string path_;
  std::string buf_;
};

}  // namespace vorq::logstore
