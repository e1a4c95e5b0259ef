#pragma once
// A ByteSink over a file descriptor with a 4096-byte buffer; errors carry
// the system's lower-case text.
#include <cstdint>
#include <string>

#include "util/byte_sink.hpp"

namespace vorq::logstore {

class BufferedFileSink : public util::ByteSink {
 public:
  explicit BufferedFileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~BufferedFileSink() override;
  BufferedFileSink(const BufferedFileSink&) = delete;
  BufferedFileSink& operator=(const BufferedFileSink&) = delete;

  // For a file that is renamed over another once written (a save): the
  // disk write of what is written is started as it goes, a megabyte at a
  // time. The file system starts it anyway when the file replaces another,
  // but then all at once, inside the rename; started early, it runs beside
  // the rest of the writing.
  void StartWritesEarly() { early_ = true; }

  util::Status Write(std::string_view bytes) override;
  util::Status Flush();
  // Closes the descriptor (once); later calls do nothing.
  util::Status Close();

 private:
  util::Status WriteAll(std::string_view bytes);
  int fd_;
  std::string path_;
  std::string buf_;
  bool early_ = false;
  std::uint64_t written_ = 0;  // bytes handed to the file
  std::uint64_t started_ = 0;  // bytes whose disk write was started
};

}  // namespace vorq::logstore
