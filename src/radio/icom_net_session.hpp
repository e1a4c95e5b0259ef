#pragma once
// One logged-in connection to an Icom network radio: the control stream,
// the login, the CI-V stream the radio grants, the token renewal every
// minute, the CI-V bytes the radio sends, and the orderly release at the
// end.
//
// After Open succeeds the session reports trouble only by failing: its first
// error (silence on a stream, an unanswered renewal, a queue overflow) is
// kept and handed to whoever reads or writes next. Close undoes whatever
// Open got done, also after a failed Open, and is safe to call twice.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "radio/icom_net_packets.hpp"
#include "radio/icom_net_stream.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::radio::icomnet {

struct SessionOptions {
  Timings timings;
  // Where the session's lines go (default: the program log).
  std::function<void(const std::string&)> log;
};

// Identical radio notices in a row are written once, followed by a count of
// the repeats when a different one comes or the session ends.
class NoticeLog {
 public:
  explicit NoticeLog(std::function<void(const std::string&)> out) : out_(std::move(out)) {}
  void log(const std::string& text);
  void flush();

 private:
  std::function<void(const std::string&)> out_;
  std::string last_;
  bool any_ = false;
  int repeats_ = 0;
};

class LanSession {
 public:
  LanSession(std::string host, std::string user, SessionOptions opts = {});
  ~LanSession();
  LanSession(const LanSession&) = delete;
  LanSession& operator=(const LanSession&) = delete;

  // The whole login, every wait bounded by `deadline`. On error the caller
  // closes the session.
  util::Status Open(int port, std::string_view password, Clock::time_point deadline);

  // One CI-V packet (kCIVData with CI-V bytes, kCIVOpenClose to open or
  // close the stream); nothing when the CI-V stream is not open.
  void SendCIV(std::uint8_t kind, std::span<const std::uint8_t> payload);

  // Records the first error and signals the failure.
  void FailWith(util::Error err);
  std::optional<util::Error> Failure() const;

  // The next CI-V payload from the radio, waiting up to `limit`: a payload,
  // none when the time passed, or the session's error.
  util::Result<std::optional<Bytes>> NextCIV(Clock::duration limit);

  void Close();

  const std::string& radioName() const { return radioName_; }

 private:
  void deliver(std::span<const std::uint8_t> payload);
  void wake();
  void renewLoop();
  void logf(const std::string& line) const;

  const std::string host_;
  const std::string user_;
  const SessionOptions opts_;

  std::unique_ptr<LanStream> ctl_;
  std::unique_ptr<LanStream> data_;
  int audioFd_ = -1;  // a socket whose port is only announced; never used

  std::uint16_t innerSeq_ = 0;
  std::uint16_t dataSeq_ = 0;  // stamped under the CI-V stream's send lock
  AuthID authID_{};
  CapID capID_{};
  std::string radioName_;
  bool authed_ = false;
  bool civOpen_ = false;
  bool closed_ = false;

  // The CI-V queue and the failure, under one lock so a reader waits for both.
  mutable util::Mutex civMu_;
  std::condition_variable_any civCv_;
  std::deque<Bytes> civ_ GUARDED_BY(civMu_);
  std::optional<util::Error> failErr_ GUARDED_BY(civMu_);

  // Wakes the renewal task: a datagram was queued, a stream stopped, or the
  // task is asked to end.
  util::Mutex wakeMu_;
  std::condition_variable_any wakeCv_;
  bool woken_ GUARDED_BY(wakeMu_) = false;
  bool renewDone_ GUARDED_BY(wakeMu_) = false;
  std::thread renew_;
};

}  // namespace vorq::radio::icomnet
