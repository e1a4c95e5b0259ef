/*
 * Connects to a FlexRadio and keeps the latest frequency of one slice at hand. Connect finds an
 * address, dials, starts the client's receive task, subscribes to slice status and starts
 * ProcessUpdates, which moves frequencies from the update queue into freqHz_. ReadFrequency
 * answers from that field, while WriteFrequency sends a tune command and waits for the reply. The
 * callers and the update task share their state under mu_, which is released before any wait for
 * the radio; a lost connection is passed on through dead_.
 */
#include "radio/flex_backend.hpp"

#include <fmt/format.h>

#include <cmath>

#include "logger/logger.hpp"
#include "util/fmt_text.hpp"
#include "util/number.hpp"

namespace vorq::radio {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The later members read profile_, not the moved-from parameter, so they rely on the order of
// declaration in the class. With "tx" curSlice_ stays empty until an update names a slice; with
// "3" it is set before any connection.
FlexBackend::FlexBackend(FlexProfile profile, FlexTiming timing)
    : profile_(std::move(profile)),
      timing_(std::move(timing)),
      follow_(profile_.slice == "tx"),
      sliceIdx_(profile_.slice.empty() || follow_ ? "0" : profile_.slice) {
  if (!follow_) curSlice_ = sliceIdx_;
}

FlexBackend::~FlexBackend() {
  (void)Close();
  // The receive task ignores its stop token and ends when the client is closed, so Close has to
  // come first.
  tasks_.stopAll();
}

std::string FlexBackend::Name() const {
  return profile_.host.empty() ? "FlexRadio (discovery)" : "FlexRadio (" + profile_.host + ")";
}

void FlexBackend::Log(const std::string& line) const {
  if (timing_.log) {
    timing_.log(line);
  } else {
    logger::Line(line);
  }
}

util::Result<std::pair<std::string, int>> FlexBackend::ResolveDestination(bool& discovered) {
  // Becomes true only for an address just heard; a configured or remembered one leaves it false,
  // and Connect then stores nothing.
  discovered = false;
  if (!profile_.discover) {
    if (profile_.host.empty()) return util::fail("FlexRadio host IP is required when auto-discover is disabled");
    return std::pair{profile_.host, timing_.commandPort};
  }
  auto found = flex::Discover(timing_.discoveryPort, timing_.discoveryListen);
  if (found) {
    Log(fmt::format("flex: discovery found radio at {}:{}", found->ip, found->port));
    discovered = true;
    return std::pair{found->ip, found->port};
  }
  const std::string& text = found.error().message();
  // The cases are told apart by words in the error message, so a change to that wording would turn
  // them into the general error at the end.
  if (Contains(text, "address already in use")) {
    // Nothing was heard, so there is no announced port to use and the configured command port
    // stands in.
    if (!profile_.lastIP.empty()) return std::pair{profile_.lastIP, timing_.commandPort};
    return util::fail(fmt::format(
        "another program is using UDP port {} for FlexRadio discovery. Close the other program (e.g. Orvexa) and "
        "try again, or use a direct IP connection instead of network discovery",
        timing_.discoveryPort));
  }
  if (Contains(text, "no radio found") || Contains(text, "timeout") || Contains(text, "no flex")) {
    return util::fail(
        "no FlexRadio found on the network — make sure SmartSDR is running on the radio and that this computer is "
        "on the same subnet");
  }
  return util::fail(found.error().wrap("FlexRadio discovery"));
}

// Blocks the caller through discovery, dialing, the subscription's answer and the first frequency,
// each with its own limit. client_ is set only after the subscription is answered, so a failure
// before that leaves the backend unconnected.
util::Status FlexBackend::Connect() {
  (void)Close();  // a connection left from before is ended, not leaked; its result does not matter now
  if (profile_.discover) {
    Log(fmt::format("flex: resolving destination via VITA-49 discovery (last known {})", util::Quote(profile_.lastIP)));
  } else {
    Log(fmt::format("flex: resolving destination via configured host {}", util::Quote(profile_.host)));
  }
  bool discovered = false;
  auto dest = ResolveDestination(discovered);
  if (!dest) {
    Log("flex: resolve failed: " + dest.error().message());
    return util::fail(dest.error());
  }
  const auto& [host, port] = *dest;
  const std::string addr = JoinHostPort(host, port);
  Log("flex: dialing " + addr);
  auto client = flex::Client::Connect(host, port, timing_.dialLimit);
  if (!client) {
    const std::string& text = client.error().message();
    Log("flex: dial failed: " + text);
    if (Contains(text, "connection refused")) {
      return util::fail(fmt::format("connection refused at {} — make sure SmartSDR is running on the radio", addr));
    }
    if (Contains(text, "no route") || Contains(text, "unreachable")) {
      return util::fail(fmt::format("cannot reach {} — check network connection and radio IP address", addr));
    }
    return util::fail(client.error().wrap("FlexRadio connect"));
  }
  std::shared_ptr<flex::Client> c = *client;
  if (follow_) {
    Log(fmt::format("flex: TCP connected to {}; subscribing to slice state (following transmit slice)", addr));
  } else {
    Log(fmt::format("flex: TCP connected to {}; subscribing to slice {} state", addr, sliceIdx_));
  }
  // Has to run before SendAndWait, since this task receives the answer. It holds its own
  // reference, so the client outlives client_ until Run returns.
  tasks_.start("flex-client-run", [c](std::stop_token) { c->Run(); });

  // client_ is not set yet, so the backend's Close could not reach this connection; a failure from
  // here on must end it itself.
  auto fail = [&](util::Error e) -> util::Status {
    (void)c->Close();  // the reason the connect failed is the one to report
    return util::fail(std::move(e));
  };
  if (auto st = c->Send("client program VORQLogger"); !st) return fail(st.error().wrap("FlexRadio connect"));
  auto queue = std::make_shared<flex::UpdateQueue>(20);
  // The queue is in place before the radio is asked, so status lines that come right after the
  // answer are not missed.
  int sub = c->Subscribe("slice ", queue);
  // A radio that never answers would hold the connect for ever; the answer
  // itself is not used.
  if (auto reply = c->SendAndWait("sub slice all", timing_.answerLimit); !reply) {
    return fail(reply.error().wrap("FlexRadio connect"));
  }

  (void)firstFrequency_.TryReceive();  // left over from an earlier connection
  {
    util::MutexLock lock(mu_);
    client_ = c;
    sub_ = sub;
    // Forgets the transmit slice of an earlier connection. This and dead_ are set before the
    // update task starts; set later, they could wipe out what the task had already recorded.
    curSlice_ = follow_ ? "" : sliceIdx_;
    dead_ = false;
    process_ = tasks_.start("flex-process-updates",
                            [this, queue](std::stop_token stop) { ProcessUpdates(stop, queue); });
  }
  (void)firstFrequency_.WaitFor(timing_.firstFrequencyWait);  // a radio without slices connects all the same
  if (discovered && profile_.onDiscoveredIP) profile_.onDiscoveredIP(host);
  return {};
}

void FlexBackend::ProcessUpdates(std::stop_token stop, std::shared_ptr<flex::UpdateQueue> queue) {
  bool first = true;
  while (!stop.stop_requested()) {
    flex::Update u;
    // The short wait lets the loop see a stop request even while the radio is silent.
    auto took = queue->Take(u, std::chrono::milliseconds(50));
    // The queue ends when the connection does, and ReadFrequency reports that through dead_. Close
    // asks this task to stop before it closes the client.
    if (took == flex::UpdateQueue::Took::Ended) {
      dead_ = true;
      return;
    }
    if (took == flex::UpdateQueue::Took::Nothing) continue;
    if (!u.object.starts_with("slice ")) continue;
    const std::string id = u.object.substr(6);
    if (follow_) {
      auto tx = u.state.find("tx");
      auto inUse = u.state.find("in_use");
      // A missing in_use counts as in use. A slice that reports tx=0 is not dropped: curSlice_
      // keeps it until another slice qualifies.
      if (tx != u.state.end() && tx->second == "1" && (inUse == u.state.end() || inUse->second != "0")) {
        bool changed = false;
        {
          util::MutexLock lock(mu_);
          if (curSlice_ != id) curSlice_ = id, changed = true;
        }
        if (changed) Log("flex: now following transmit slice " + id);
      }
    }
    auto rf = u.state.find("RF_frequency");
    if (rf == u.state.end()) continue;
    {
      util::MutexLock lock(mu_);
      // An update that has just switched curSlice_ passes as well, so the new slice's frequency
      // comes from that same update.
      if (id != curSlice_) continue;
    }
    auto mhz = util::ParseDecimal(rf->second);
    // A bad value is skipped and the stored frequency stays. The upper bound keeps the product
    // within 1e12 Hz, well inside 64 bits.
    if (!mhz || *mhz < 0 || *mhz > 1e6) continue;
    {
      util::MutexLock lock(mu_);
      // The cast truncates, so adding a half rounds to the nearest hertz: 14.0000005 MHz becomes
      // 14000001.
      freqHz_ = static_cast<std::int64_t>(*mhz * 1'000'000 + 0.5);
    }
    if (first) {
      first = false;
      firstFrequency_.Send();
    }
  }
}

BackendRead FlexBackend::ReadFrequency() {
  std::int64_t hz;
  std::string slice;
  {
    util::MutexLock lock(mu_);
    hz = freqHz_;
    slice = curSlice_;
  }
  std::string traffic =
      fmt::format("slice {} RF_frequency={:.6f}", slice.empty() ? "-" : slice, static_cast<double>(hz) / 1e6);
  // The last known frequency comes back together with the error, so a caller has to test `error`
  // before using hz.
  if (dead_) return {hz, traffic, util::Error("FlexRadio connection lost")};
  return {hz, traffic, std::nullopt};
}

BackendWrite FlexBackend::WriteFrequency(std::int64_t hz) {
  std::shared_ptr<flex::Client> c;
  std::string slice;
  {
    // The copied pointer keeps the client alive if Close runs during the tune, and releasing the
    // lock lets updates be stored meanwhile.
    util::MutexLock lock(mu_);
    c = client_;
    slice = curSlice_;
  }
  if (slice.empty()) return {"", util::Error("FlexRadio has not reported a transmit slice yet")};
  if (!c) return {"", util::Error("FlexRadio not connected")};
  const double mhz = static_cast<double>(hz) / 1e6;
  std::string traffic = fmt::format("slice t {} {:.6f}", slice, mhz);
  auto reply = c->TuneSlice(timing_.tuneLimit, slice, mhz);
  if (!reply) return {traffic, reply.error().wrap("FlexRadio tune")};
  // An answer can still be a refusal; freqHz_ changes only on code 0.
  if (reply->code != 0) {
    return {traffic, util::Error(fmt::format("FlexRadio tune error 0x{:08x}: {}", reply->code, reply->message))};
  }
  // Stored at once, so a read right after the write does not show the old frequency while the
  // radio's own status is on its way.
  util::MutexLock lock(mu_);
  freqHz_ = hz;
  return {traffic, std::nullopt};
}

std::string FlexBackend::VFOLabel() const {
  std::string slice;
  {
    util::MutexLock lock(mu_);
    slice = curSlice_;
  }
  if (slice.empty()) return "Slice -";
  if (slice.size() == 1 && slice[0] >= '0' && slice[0] <= '7') return std::string("Slice ") + char('A' + (slice[0] - '0'));
  return "Slice " + slice;
}

// Takes the connection out of the fields under the lock, so a second call finds none and succeeds.
util::Status FlexBackend::Close() {
  std::shared_ptr<flex::Client> c;
  int sub = 0;
  util::Task process;
  {
    util::MutexLock lock(mu_);
    c = std::move(client_);
    client_.reset();
    sub = sub_;
    sub_ = 0;
    process = process_;
    process_ = {};
  }
  // Stopped without holding mu_, because ProcessUpdates takes it too and could not finish while
  // this thread waited with it.
  if (process) {
    // The task looks at its stop token between updates.
    (void)process.stop(timing_.closeWait);
  }
  if (!c) return {};
  // Closing the client only shuts its socket down, which never blocks; its
  // receive task then ends and closes the subscription's queue, so the
  // unsubscribe may find it gone already.
  auto st = c->Close();
  (void)c->Unsubscribe(sub);
  return st;
}

}  // namespace vorq::radio
