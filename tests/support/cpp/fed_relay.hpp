#pragma once
// A relay connection whose relay side a test or a benchmark plays: the
// frames it pushes are what the session reads; what the session writes is
// taken and dropped. The dialer hands out that one connection each time.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "teams/transport.hpp"

namespace vorq::testing {

class FedConn final : public teams::FrameConn {
 public:
  util::Status Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  util::Result<std::string> ReadFrame(const teams::Context& ctx) override {
    std::unique_lock l(mu_);
    cv_.wait(l, ctx.stop, [&] { return closed_ || !in_.empty(); });
    if (in_.empty()) return util::fail("teams: read: connection closed");
    auto m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  util::Status WriteFrame(const teams::Context&, std::string_view) override { return {}; }
  void push(std::string m) {
    std::lock_guard l(mu_);
    in_.push_back(std::move(m));
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> in_;
  bool closed_ = false;
};

struct FedDialer final : teams::Dialer {
  std::shared_ptr<FedConn> conn = std::make_shared<FedConn>();
  util::Result<std::unique_ptr<teams::FrameConn>> Dial(const teams::Context&, const std::string&) override {
    struct Ref final : teams::FrameConn {
      std::shared_ptr<FedConn> c;
      util::Status Close() override { return c->Close(); }
      util::Result<std::string> ReadFrame(const teams::Context& x) override { return c->ReadFrame(x); }
      util::Status WriteFrame(const teams::Context& x, std::string_view f) override { return c->WriteFrame(x, f); }
    };
    auto r = std::make_unique<Ref>();
    r->c = conn;
    return std::unique_ptr<teams::FrameConn>(std::move(r));
  }
};

}  // namespace vorq::testing
