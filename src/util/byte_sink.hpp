#pragma once
// A byte sink: where writers of whole files (ADIF, exports) put their bytes.
// The caller owns the sink and flushes or closes it; a write that fails
// answers the cause.
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::util {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// Appends to a string held by the caller.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status Write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

// Writes to a stream; a stream in a failed state answers an error.
class OstreamSink : public ByteSink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  Status Write(std::string_view bytes) override {
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return fail(errno != 0 ? std::string(std::strerror(errno)) : std::string("write failed"));
    return {};
  }

 private:
  std::ostream& out_;
};

}  // namespace vorq::util
