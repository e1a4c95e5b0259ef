#pragma once
// A relay connection played by a test or benchmark in the same process: the
// frames the relay sends are queued by `push`, the frames the program writes
// are kept (or only counted), and writes can be made to fail as on a broken
// link. The dialer hands out the one connection, with the frames of
// `greeting` queued on each dial.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "teams/transport.hpp"

namespace vorq::testing {

class ScriptedRelayConn final : public teams::FrameConn {
 public:
  // keep: whether written frames are kept for `sent`, else only counted.
  explicit ScriptedRelayConn(bool keep = true) : keep_(keep) {}
  util::Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  util::Result<std::string> ReadFrame(const teams::Context& ctx) override {
    std::unique_lock l(mu_);
    ++waiting_;
    cv_.wait(l, ctx.stop, [&] { return closed_ || broken_ || !in_.empty(); });
    --waiting_;
    if (broken_) {
      broken_ = false;
      return util::fail("teams: read: connection reset");
    }
    if (in_.empty()) return util::fail("teams: read: connection closed");
    auto m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  util::Status WriteFrame(const teams::Context&, std::string_view frame) override {
    std::lock_guard l(mu_);
    if (closed_ || failing_) return util::fail("teams: write: broken pipe");
    ++written_;
    if (keep_) out_.emplace_back(frame);
    return {};
  }
  void push(std::string m) {
    std::lock_guard l(mu_);
    in_.push_back(std::move(m));
    cv_.notify_all();
  }
  // The session is waiting for the next frame with none queued: it has done
  // all it does for the frames pushed so far, callbacks included.
  bool idle() {
    std::lock_guard l(mu_);
    return waiting_ > 0 && in_.empty();
  }
  // Ends the connection being read as a reset link would, once: what was
  // written on it is gone, and the session dials again (this same
  // connection, open as before).
  void breakOff() {
    std::lock_guard l(mu_);
    broken_ = true;
    ++links_;
    cv_.notify_all();
  }
  // The link the next dial makes; a close of an earlier, broken one leaves
  // this connection open.
  uint64_t link() {
    std::lock_guard l(mu_);
    return links_;
  }
  util::Status closeLink(uint64_t link) {
    {
      std::lock_guard l(mu_);
      if (link != links_) return {};
    }
    return Close();
  }
  void fail(bool on) {
    std::lock_guard l(mu_);
    failing_ = on;
  }
  // The kept frames that begin with `prefix`.
  std::vector<std::string> sent(std::string_view prefix) {
    std::lock_guard l(mu_);
    std::vector<std::string> v;
    std::copy_if(out_.begin(), out_.end(), std::back_inserter(v), [&](const auto& f) { return f.starts_with(prefix); });
    return v;
  }
  std::size_t written() {
    std::lock_guard l(mu_);
    return written_;
  }

 private:
  const bool keep_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> in_;
  std::vector<std::string> out_;
  std::size_t written_ = 0;
  int waiting_ = 0;
  bool closed_ = false, failing_ = false, broken_ = false;
  uint64_t links_ = 0;
};

class ScriptedRelayDialer final : public teams::Dialer {
 public:
  explicit ScriptedRelayDialer(std::vector<std::string> greeting = {}, bool keep = true)
      : conn(std::make_shared<ScriptedRelayConn>(keep)), greeting_(std::move(greeting)) {}
  util::Result<std::unique_ptr<teams::FrameConn>> Dial(const teams::Context&, const std::string&) override {
    struct Shared final : teams::FrameConn {
      std::shared_ptr<ScriptedRelayConn> c;
      uint64_t link = 0;
      util::Status Close() override { return c->closeLink(link); }
      util::Result<std::string> ReadFrame(const teams::Context& ctx) override { return c->ReadFrame(ctx); }
      util::Status WriteFrame(const teams::Context& ctx, std::string_view f) override { return c->WriteFrame(ctx, f); }
    };
    for (const auto& g : greeting_) conn->push(g);
    auto s = std::make_unique<Shared>();
    s->c = conn;
    s->link = conn->link();
    return std::unique_ptr<teams::FrameConn>(std::move(s));
  }
  const std::shared_ptr<ScriptedRelayConn> conn;

 private:
  std::vector<std::string> greeting_;
};

}  // namespace vorq::testing
