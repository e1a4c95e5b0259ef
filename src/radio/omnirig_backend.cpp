/*
 * Reads and sets the frequency of Omni-Rig's first radio through automation objects that only a
 * worker thread touches. Connect opens a Session, whose worker attaches to the radio, and keeps it
 * once a first frequency has been read. Reads and writes then pass a function to exec, which
 * offers it to the worker and waits for the result within the call limit. The stuck flag, shared
 * through the options, is raised when a start-up or call is given up and lowered when it returns.
 * The backend's mutex is taken before the session's.
 */
#include "radio/omnirig_backend.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include "util/fmt_text.hpp"
#include "util/slot.hpp"

namespace vorq::radio {

namespace {

using Clock = std::chrono::steady_clock;
using platform::AutomationObject;
using platform::AutomationValue;

// A hand-off leaves kPending exactly once, for one of the other two states, and then stays there.
constexpr int kPending = 0, kDelivered = 1, kAbandoned = 2;

// What a call on Rig 1 gives back.
struct CallOut {
  // The status text is fetched only when no positive frequency was found.
  std::int64_t hz = 0;
  std::string status;
};
using CallFn = std::function<util::Result<CallOut>(AutomationObject& rig)>;

// A result that one side delivers and the other may have stopped waiting for.
template <class T>
struct HandOff : util::Slot<T> {
  std::atomic<int> state{kPending};
  // The caller gives up, unless the worker has just delivered.
  bool abandon() {
    int expected = kPending;
    return state.compare_exchange_strong(expected, kAbandoned);
  }
  // The worker claims the hand-off before it stores the result. A caller whose abandon() fails
  // therefore knows that a put() is about to follow and may wait for it without a limit.
  bool deliver() {
    int expected = kPending;
    return state.compare_exchange_strong(expected, kDelivered);
  }
};

// Held by shared pointer on both sides, so that the function and the result slot outlive a caller
// that stopped waiting while the worker is still inside the call.
struct Call {
  CallFn fn;
  HandOff<util::Result<CallOut>> out;
};

std::string TypeName(const AutomationValue& v) {
  struct {
    std::string operator()(std::monostate) const { return "empty"; }
    std::string operator()(std::int16_t) const { return "int16"; }
    std::string operator()(std::int32_t) const { return "int32"; }
    std::string operator()(std::uint32_t) const { return "uint32"; }
    std::string operator()(std::int64_t) const { return "int64"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const std::shared_ptr<AutomationObject>&) const { return "object"; }
    std::string operator()(const AutomationValue::Other& o) const { return o.typeName; }
  } name;
  return std::visit(name, v.v);
}

// Accepts four integer widths and widens them to 64 bits. Anything else is an error that names the
// type, such as "omni-rig Freq: unexpected type string".
util::Result<std::int64_t> IntProperty(AutomationObject& rig, std::string_view name) {
  auto r = rig.Get(name);
  if (!r) return util::fail(r.error().wrap(fmt::format("omni-rig {}", name)));
  if (auto* a = std::get_if<std::uint32_t>(&r->v)) return std::int64_t{*a};
  if (auto* b = std::get_if<std::int64_t>(&r->v)) return *b;
  if (auto* c = std::get_if<std::int32_t>(&r->v)) return std::int64_t{*c};
  if (auto* d = std::get_if<std::int16_t>(&r->v)) return std::int64_t{*d};
  return util::fail(fmt::format("omni-rig {}: unexpected type {}", name, TypeName(*r)));
}

// A failed read or another type gives an empty string, because the text only adds detail to an
// error message.
std::string TextProperty(AutomationObject& rig, std::string_view name) {
  auto r = rig.Get(name);
  if (!r) return "";
  auto* s = std::get_if<std::string>(&r->v);
  return s ? *s : "";
}

// Rig 1 of Omni-Rig with the steps that release it, latest last.
struct Attached {
  std::shared_ptr<AutomationObject> rig;
  std::vector<std::function<void()>> release;
  // The radio goes first, then the steps in reverse: the main object is released before COM is
  // uninitialized, as COM requires. The list is cleared, so a second call does nothing.
  void releaseAll() {
    rig.reset();
    for (auto it = release.rbegin(); it != release.rend(); ++it) (*it)();
    release.clear();
  }
};

// Each acquired resource registers its release step at once, so a failure at any later point
// undoes just what was done. The steps keep a reference to com, which must therefore outlive them.
util::Status Attach(platform::Automation& com, Attached& a) {
  auto fail = [&a](std::string text) {
    a.releaseAll();
    return util::fail(std::move(text));
  };
  if (auto st = com.Initialize(); !st) return fail("COM initialization failed: " + st.error().message());
  a.release.emplace_back([&com] { com.Uninitialize(); });
  auto main = com.Create("OmniRig.OmniRigX");
  if (!main) return fail("not installed or could not be started: " + main.error().message());
  std::shared_ptr<AutomationObject> mainObj = std::move(*main);
  // Taken before the pointer moves into the release step below, which keeps the object alive from
  // then on.
  AutomationObject& omniRig = *mainObj;
  a.release.emplace_back([obj = std::move(mainObj)]() mutable { obj.reset(); });
  auto rig1 = omniRig.Get("Rig1");
  if (!rig1) return fail("rig 1: " + rig1.error().message());
  auto* obj = std::get_if<std::shared_ptr<AutomationObject>>(&rig1->v);
  if (obj == nullptr || !*obj) return fail("rig 1: not an automation object");
  a.rig = *obj;
  return {};
}

}  // namespace

std::atomic<bool>& OmniRigStuck() {
  static std::atomic<bool> stuck{false};
  return stuck;
}

// One connection: the worker thread that alone touches the automation
// objects, and the one-at-a-time hand-over of calls to it.
class OmniRigBackend::Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(const OmniRigOptions& o) : opts_(o) {}

  static util::Result<std::shared_ptr<Session>> Open(const OmniRigOptions& o) {
    if (o.stuck->load()) return util::fail(kOmniRigNotResponding);
    auto s = std::make_shared<Session>(o);
    auto start = std::make_shared<HandOff<util::Status>>();
    // Detached: a hung Omni-Rig must not hang the caller; the worker keeps
    // what it needs alive by itself.
    std::thread([s, start] { s->work(*start); }).detach();
    std::optional<util::Status> r = start->waitUntil(Clock::now() + o.startLimit);
    if (!r) {
      // The flag is raised before abandoning. In the other order the worker could find itself
      // abandoned and lower the flag first, and raising it afterwards would block new connections
      // for good.
      o.stuck->store(true);
      if (start->abandon()) {
        return util::fail(fmt::format("omni-rig did not start within {}", util::FormatDuration(o.startLimit)));
      }
      // The worker delivered just as the limit passed, so its result is used after all and the
      // wait for it is short.
      o.stuck->store(false);
      r = start->waitUntil(Clock::time_point::max());
    }
    if (!*r) return util::fail(r->error());
    return s;
  }

  util::Result<CallOut> exec(CallFn fn) {
    // One limit covers both waiting for the worker to take the call and waiting for its result.
    const auto until = Clock::now() + opts_.callLimit;
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    {
      util::MutexLock lk(mu_);
      if (done_) return util::fail("omni-rig session closed");
      offered_ = call;
      cv_.notify_all();
      cv_.wait_until(mu_, until, [&]() REQUIRES(mu_) { return offered_ != call || done_; });
      // The worker never took the call, typically because an earlier one still occupies it.
      // Withdrawing the offer ensures that it does not run later, after the caller was told it
      // failed.
      if (offered_ == call) {
        offered_.reset();
        if (done_) return util::fail("omni-rig session closed");
        return util::fail(kOmniRigNotResponding);
      }
    }
    auto r = call->out.waitUntil(until);
    if (r) return *r;
    // Raised before abandoning for the same reason as in Open.
    opts_.stuck->store(true);
    if (call->out.abandon()) return util::fail("omni-rig did not respond");
    opts_.stuck->store(false);
    return *call->out.waitUntil(Clock::time_point::max());
  }

  // The wait is bounded so that a hung call cannot hold up the caller; the worker then ends by
  // itself once that call returns.
  void close() {
    util::MutexLock lk(mu_);
    closed_ = true;
    cv_.notify_all();
    cv_.wait_for(mu_, opts_.closeWait, [this]() REQUIRES(mu_) { return done_; });
  }

 private:
  void work(HandOff<util::Status>& start) {
    // Created on the worker's own thread, and declared before the attachment whose release steps
    // refer to it.
    auto com = opts_.automation();
    Attached a;
    util::Status attached = Attach(*com, a);
    if (!start.deliver()) {
      // The caller gave up on a start-up that has now come back.
      opts_.stuck->store(false);
      a.releaseAll();
      return finish();
    }
    const bool ok = bool(attached);
    start.put(std::move(attached));
    if (!ok) return finish();
    for (;;) {
      std::shared_ptr<Call> call;
      {
        util::MutexLock lk(mu_);
        cv_.wait(mu_, [this]() REQUIRES(mu_) { return offered_ || closed_; });
        // An offer made before the close still runs; the loop ends only when none is left.
        if (!offered_) break;
        call = std::move(offered_);
        offered_.reset();
        // Tells exec that the call was taken, which ends the first of its two waits.
        cv_.notify_all();
      }
      // Runs without the mutex, so that exec can time out and close() can proceed while Omni-Rig
      // hangs.
      auto r = call->fn(*a.rig);
      if (call->out.deliver()) {
        call->out.put(std::move(r));
      } else {
        opts_.stuck->store(false);  // the abandoned call has returned
      }
    }
    a.releaseAll();
    finish();
  }
  void finish() {
    util::MutexLock lk(mu_);
    done_ = true;
    offered_.reset();
    cv_.notify_all();
  }

  const OmniRigOptions opts_;
  util::Mutex mu_;
  std::condition_variable_any cv_;
  std::shared_ptr<Call> offered_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool done_ GUARDED_BY(mu_) = false;
};

namespace {

// Falls back to FreqA when Freq is not positive: with Freq 0 and FreqA 14074000 the result is
// 14074000, still logged as "Freq". All property reads happen in a single exec, so together they
// share one call limit.
BackendRead ReadOn(OmniRigBackend::Session& s) {
  auto r = s.exec([](AutomationObject& rig) -> util::Result<CallOut> {
    CallOut out;
    auto hz = IntProperty(rig, "Freq");
    if (!hz) return util::fail(hz.error());
    if (*hz <= 0) {
      hz = IntProperty(rig, "FreqA");
      if (!hz) return util::fail(hz.error());
    }
    out.hz = *hz;
    if (out.hz <= 0) out.status = TextProperty(rig, "StatusStr");
    return out;
  });
  if (!r) return {0, "Freq", r.error()};
  if (r->hz > 0) return {r->hz, fmt::format("Freq → {}", r->hz), std::nullopt};
  // The error carries its own kind so that Connect can tell a radio without a frequency yet from a
  // real failure.
  return {0, "Freq → 0",
          util::Error(fmt::format("{} ({})", kRigNoFrequency.text, r->status), &kRigNoFrequency)};
}

}  // namespace

OmniRigBackend::OmniRigBackend(OmniRigOptions opts) : opts_(std::move(opts)) {}
OmniRigBackend::~OmniRigBackend() { (void)Close(); }

util::Status OmniRigBackend::Close() {
  std::shared_ptr<Session> s;
  {
    // The session is taken out under the lock but closed outside it, so other calls see "not
    // connected" at once instead of waiting for the worker to end.
    util::MutexLock lk(mu_);
    s = std::move(sess_);
    sess_.reset();
  }
  if (s) s->close();
  return {};
}

util::Status OmniRigBackend::Connect() {
  auto s = Session::Open(opts_);
  if (!s) return util::fail(s.error().wrap("omni-rig connect"));
  const auto began = Clock::now();
  for (;;) {
    BackendRead r = ReadOn(**s);
    if (!r.error) break;
    // Only a missing frequency is retried, by default every 250 ms for up to 3 s; any other error
    // ends the connect at once.
    if (!r.error->is(kRigNoFrequency) || Clock::now() - began >= opts_.noFrequencyWait) {
      (*s)->close();
      return util::fail(r.error->wrap("omni-rig connect"));
    }
    std::this_thread::sleep_for(opts_.noFrequencyRetry);
  }
  util::MutexLock lk(mu_);
  sess_ = std::move(*s);
  return {};
}

BackendRead OmniRigBackend::ReadFrequency() {
  util::MutexLock lk(mu_);
  if (!sess_) return {0, "", util::Error("omni-rig not connected")};
  return ReadOn(*sess_);
}

BackendWrite OmniRigBackend::WriteFrequency(std::int64_t hz) {
  util::MutexLock lk(mu_);
  std::string traffic = fmt::format("Freq ← {}", hz);
  if (!sess_) return {traffic, util::Error("omni-rig not connected")};
  // Keeps the cast below lossless: 3000000000 is refused here instead of wrapping to a negative
  // number.
  if (hz < 1 || hz > 2147483647) return {traffic, util::Error(fmt::format("omni-rig cannot set {} Hz", hz))};
  const auto target = static_cast<std::int32_t>(hz);
  auto r = sess_->exec([target](AutomationObject& rig) -> util::Result<CallOut> {
    auto wp = IntProperty(rig, "WriteableParams");
    if (!wp) return util::fail(wp.error());
    // The first matching bit wins: a value of 6 has both bits set and writes Freq, 4 writes FreqA,
    // and 1 has neither and goes through SetSimplexMode.
    util::Status st = (*wp & 2)   ? rig.Put("Freq", target)
                      : (*wp & 4) ? rig.Put("FreqA", target)
                                  : rig.Call("SetSimplexMode", target);
    if (!st) return util::fail(st.error());
    return CallOut{};
  });
  if (!r) return {traffic, r.error()};
  return {traffic + " → OK", std::nullopt};
}

}  // namespace vorq::radio
