#pragma once
// A relay connection fed by a test or a benchmark: the frames it pushes are
// what the session reads, and what the session writes is kept for reading.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "teams/transport.hpp"

namespace vorq::teams {

class FedConn final : public FrameConn {
 public:
  util::Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  util::Result<std::string> ReadFrame(const Context& ctx) override {
    std::unique_lock l(mu_);
    cv_.wait(l, ctx.stop, [&] { return closed_ || !in_.empty(); });
    if (in_.empty()) return util::fail("closed");
    auto m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  util::Status WriteFrame(const Context&, std::string_view f) override {
    std::lock_guard l(mu_);
    written_.emplace_back(f);
    return {};
  }
  void push(std::string m) {
    std::lock_guard l(mu_);
    in_.push_back(std::move(m));
    cv_.notify_all();
  }
  std::vector<std::string> written() const {
    std::lock_guard l(mu_);
    return written_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> in_;
  std::vector<std::string> written_;
  bool closed_ = false;
};

// Every dial answers the one fed connection.
struct FedDialer final : Dialer {
  std::shared_ptr<FedConn> conn = std::make_shared<FedConn>();
  util::Result<std::unique_ptr<FrameConn>> Dial(const Context&, const std::string&) override {
    struct Ref final : FrameConn {
      std::shared_ptr<FedConn> c;
      util::Status Close() override { return c->Close(); }
      util::Result<std::string> ReadFrame(const Context& x) override { return c->ReadFrame(x); }
      util::Status WriteFrame(const Context& x, std::string_view f) override { return c->WriteFrame(x, f); }
    };
    auto r = std::make_unique<Ref>();
    r->c = conn;
    return std::unique_ptr<FrameConn>(std::move(r));
  }
};

}  // namespace vorq::teams
