/*
 * Holds one radio connection at a time: connects, polls the frequency, sets it, reconnects after
 * repeated read errors and disconnects, reporting status and a traffic log through callbacks. mu_
 * guards the connection state; ioMu_ keeps polls, sets and reconnects from using the backend
 * together and is taken before mu_ where both are held. Connect, Close, reads and writes of the
 * backend run without mu_, so afterwards the code locks again and checks that session or backend
 * is still the one it started with. Disconnect does not take ioMu_, so a slow read cannot hold it
 * up.
 */
#include "radio/manager.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <ctime>
#include <thread>

#include "radio/flex_backend.hpp"
#include "radio/kenwood.hpp"
#include "radio/serial_backend.hpp"
#include "radio/tcp_transport.hpp"

namespace vorq::radio {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A one-shot signal: closed once, waited on by anyone.
struct Manager::Signal {
  util::Mutex mu;
  std::condition_variable_any cv;
  bool closed GUARDED_BY(mu) = false;
  void close() {
    util::MutexLock lk(mu);
    closed = true;
    cv.notify_all();
  }
  bool isClosed() {
    util::MutexLock lk(mu);
    return closed;
  }
  // Waits until closed or `until`; answers whether it was closed.
  bool waitUntil(std::chrono::steady_clock::time_point until) {
    util::MutexLock lk(mu);
    // The condition is tested before sleeping, so a close that came earlier ends the wait at once,
    // and a spurious wake-up does not count as a close.
    return cv.wait_until(mu, until, [this]() REQUIRES(mu) { return closed; });
  }
};

namespace {

// Both edges belong to the band, and the rows do not overlap, so the first match in BandFromFreqHz
// is the only one.
struct BandRow {
  const char* name;
  std::int64_t fromKHz, toKHz;
};
constexpr BandRow kBands[] = {
    {"160m", 1800, 2000},     {"80m", 3500, 4000},     {"60m", 5330, 5410},   {"40m", 7000, 7300},
    {"30m", 10100, 10150},    {"20m", 14000, 14350},   {"17m", 18068, 18168}, {"15m", 21000, 21450},
    {"12m", 24890, 24990},    {"10m", 28000, 29700},   {"6m", 50000, 54000},  {"2m", 144000, 148000},
    {"70cm", 420000, 450000},
};

std::string MHz(std::int64_t hz) { return fmt::format("{:.6f} MHz", static_cast<double>(hz) / 1e6); }

std::string ErrText(const std::optional<util::Error>& e) { return e ? e->message() : std::string(); }

// What the post-connect step of a serial backend found.
struct PostConnect {
  std::string banner;
  SafetyResult safety;
  radio::ProbeOutcome probe;
  bool isSerial = false;
};

// Talks to the radio, so callers hold ioMu_. Other kinds of backend skip the step and come back
// with isSerial false, which the callers take as a good connection without a probe.
PostConnect RunPostConnect(Backend& b) {
  PostConnect out;
  auto* s = dynamic_cast<SerialBackend*>(&b);
  if (s == nullptr) return out;
  out.isSerial = true;
  out.safety = s->IcomSafety();
  out.probe = s->Probe();
  return out;
}

std::string BannerOf(Backend& b) {
  auto* s = dynamic_cast<SerialBackend*>(&b);
  if (s == nullptr) return "";
  auto* tcp = dynamic_cast<TCPTransport*>(&s->transport());
  return tcp ? tcp->Banner() : "";
}

// The VFO or slice a backend reads, when it can name it; empty otherwise
// (a serial radio names it only with a Kenwood-style command set).
std::string BackendVFOLabel(Backend* b) {
  if (auto* s = dynamic_cast<SerialBackend*>(b)) return s->VFOLabel();
  if (auto* f = dynamic_cast<FlexBackend*>(b)) return f->VFOLabel();
  if (auto* l = dynamic_cast<VFOLabeler*>(b)) return l->VFOLabel();
  return "";
}

}  // namespace

std::string BandFromFreqHz(std::int64_t hz) {
  // Rounds down to whole kHz: 14350999 Hz becomes 14350 and is still 20m, while 14351000 Hz has no
  // band.
  const std::int64_t khz = hz / 1000;
  for (const BandRow& r : kBands) {
    if (khz >= r.fromKHz && khz <= r.toKHz) return r.name;
  }
  return "";
}

std::chrono::milliseconds ReconnectDelay(const util::Error& err, int failures) {
  // The first failure waits the start time and each further one doubles it up to the ceiling: a
  // busy radio gives 1, 2, 4, 8, 10 s, a silent one 5, 10, 20, 30 s. Zero failures count as one.
  int k = std::max(failures - 1, 0);
  auto backoff = [&k](std::chrono::milliseconds start, std::chrono::milliseconds ceiling) {
    auto d = start;
    while (k > 0 && d < ceiling) {
      d *= 2;
      --k;
    }
    return std::min(d, ceiling);
  };
  if (err.is(kRadioBusy)) return backoff(1s, 10s);
  if (err.is(kRadioNoAnswer)) return backoff(5s, 30s);
  return 30s;
}

std::string CutTrafficText(std::string text) {
  if (text.size() <= kMaxTrafficText) return text;
  const std::size_t whole = text.size();
  // The loop below steps back over UTF-8 continuation bytes (binary 10xxxxxx), so a character
  // lying across the limit is dropped whole instead of being split. The note is added after the
  // cut, so the result is somewhat longer than kMaxTrafficText.
  std::size_t cut = kMaxTrafficText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += fmt::format(" … [cut: {} bytes in all]", whole);
  return text;
}

// The same two kinds for which ReconnectDelay uses a growing wait.
bool Retryable(const util::Error& err) { return err.is(kRadioBusy) || err.is(kRadioNoAnswer); }

std::string RFC3339Local(Clock::time_point t) {
  // Rounding down, where a cast would round toward zero, keeps the fraction from being negative
  // for times before 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = Clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    // Nine digits less the trailing zeros: 250 ms is 250000000 ns and ends as ".25".
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const long a = off < 0 ? -off : off;
  // The sign is split off first so that hours and minutes come from a positive number: -12600 s
  // gives "-03:30".
  return out + fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

Manager::Manager(Options opts)
    : opts_(std::move(opts)),
      ownTasks_(opts_.tasks ? nullptr : std::make_unique<util::TaskSet>()),
      tasks_(opts_.tasks ? *opts_.tasks : *ownTasks_),
      pollInterval_(opts_.pollInterval) {
  util::MutexLock lk(logMu_);
  log_.reserve(opts_.logLimit);
}

Manager::~Manager() {
  // The poll task works on this object, so it is told to end before the members are destroyed.
  Shutdown();
  if (ownTasks_) ownTasks_->stopAll();
}

// 5000 ms gives "5s", 1500 ms gives "1500ms".
std::string Manager::limitText(std::chrono::milliseconds d) const {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Runs Close on its own thread, because a call that hangs cannot be interrupted from here. The
// thread shares ownership of backend and slot, so both outlive this call when it gives up. After
// kErrCloseTimedOut the caller must assume that Close is still running.
util::Status Manager::CloseWithTimeout(const std::shared_ptr<Backend>& b, std::chrono::milliseconds limit) {
  struct Slot {
    util::Mutex mu;
    std::condition_variable_any cv;
    std::optional<util::Status> result GUARDED_BY(mu);
  };
  auto slot = std::make_shared<Slot>();
  // Abandoned on time-out: it delivers into a slot nobody reads.
  std::thread([b, slot] {
    // Close runs before the lock is taken; with slot->mu held, the waiter could not return at its
    // limit.
    util::Status st = b->Close();
    util::MutexLock lk(slot->mu);
    slot->result = std::move(st);
    slot->cv.notify_all();
  }).detach();
  util::MutexLock lk(slot->mu);
  if (!slot->cv.wait_for(slot->mu, limit, [&]() REQUIRES(slot->mu) { return slot->result.has_value(); })) {
    return util::fail(kErrCloseTimedOut);
  }
  return *slot->result;
}

// May be called with mu_ held, so logMu_ is always the inner lock. It is released before onLog
// runs, so that callback may call Log, but not a method that takes mu_, such as Status.
void Manager::appendLogEntry(std::string direction, std::string hex, std::string decoded, std::string error,
                             std::int64_t suppressed) {
  LogEntry e{RFC3339Local(opts_.now()),
             std::move(direction),
             CutTrafficText(std::move(hex)),
             CutTrafficText(std::move(decoded)),
             CutTrafficText(std::move(error)),
             suppressed};
  {
    util::MutexLock lk(logMu_);
    if (log_.size() >= opts_.logLimit) {
      // A full log loses its older half in one go, which spares moving the entries at each append:
      // with a limit of 1000, the newest 500 stay.
      const std::size_t keep = opts_.logLimit / 2;
      log_.erase(log_.begin(), log_.end() - static_cast<long>(keep));
    }
    log_.push_back(e);
  }
  if (opts_.onLog) opts_.onLog(e);
}

std::string Manager::logVFOLabelLocked() const {
  // After a disconnect backend_ is null; the casts in BackendVFOLabel then give null and the log
  // falls back to "VFO A".
  std::string l = BackendVFOLabel(backend_.get());
  return l.empty() ? "VFO A" : l;
}

RadioStatus Manager::statusLocked() const {
  RadioStatus s;
  s.connected = connected_;
  s.model = backendName_;
  s.freqHz = freqHz_;
  s.band = BandFromFreqHz(freqHz_);
  s.lastError = lastError_;
  if (!connected_ && retrying_) {
    s.retrying = true;
    s.lastError = retryErr_;
  }
  s.vfoLabel = BackendVFOLabel(backend_.get());
  return s;
}

void Manager::broadcastLocked() {
  // The callback runs with mu_ held, so it must not call a method that takes mu_, such as Status.
  if (opts_.onStatus) opts_.onStatus(statusLocked());
}

RadioStatus Manager::Status() const {
  util::ReadLock lk(mu_);
  return statusLocked();
}

bool Manager::Connected() const {
  util::ReadLock lk(mu_);
  return connected_;
}

std::vector<LogEntry> Manager::Log() const {
  util::MutexLock lk(logMu_);
  return log_;
}

void Manager::SetRetrying(const std::optional<util::Error>& err) {
  util::WriteLock lk(mu_);
  // A late retry notice must not overwrite the state of a connect that is under way or done.
  if (connecting_ || connected_) return;
  retrying_ = err.has_value();
  retryErr_ = err ? err->message() : std::string();
  broadcastLocked();
}

// Leaves the held-back read counts alone, because Disconnect still writes them to the log after
// this call.
void Manager::clearConnectionLocked() {
  freqHz_ = 0;
  lastError_.clear();
  consecutiveErrors_ = 0;
  nextReconnectAt_.reset();
  reconnectFailures_ = 0;
  reconnectStopped_ = false;
  retrying_ = false;
}

// Claims the connection under mu_, opens the backend without the lock, then publishes it. A pollMs
// of 0 or less keeps the interval in force.
util::Status Manager::Connect(std::shared_ptr<Backend> backend, std::int64_t pollMs) {
  std::uint64_t session = 0;
  {
    util::WriteLock lk(mu_);
    if (shut_) return util::fail("radio control is shut down");
    if (connected_) return util::fail("already connected to " + backendName_);
    if (connecting_) return util::fail("connection already in progress to " + backendName_);
    connecting_ = true;
    backendName_ = backend->Name();
    // Identifies this attempt: Disconnect raises the number, so a mismatch later on means the
    // attempt was cancelled.
    session = ++session_;
    if (pollMs > 0) pollInterval_ = std::chrono::milliseconds(pollMs);
    clearConnectionLocked();
  }
  if (auto st = backend->Connect(); !st) {
    util::WriteLock lk(mu_);
    // Undoes only this attempt's claim; after a disconnect, another Connect may already have set
    // these fields for itself.
    if (session_ == session && !backend_) {
      connecting_ = false;
      backendName_.clear();
    }
    return st;
  }
  bool cancelled = false;
  {
    util::WriteLock lk(mu_);
    cancelled = session_ != session;
    // From here on Disconnect finds the backend and closes it; until now a cancelled attempt has
    // to close it itself.
    if (!cancelled) backend_ = backend;
  }
  if (cancelled) {
    // A disconnect came meanwhile: the backend belongs to this attempt. The
    // caller is told, so that a cancelled connect is never taken for one
    // that holds.
    (void)backend->Close();
    return util::fail(kConnectCancelled);
  }
  {
    util::MutexLock lk(logMu_);
    log_.clear();
  }
  PostConnect post;
  if (dynamic_cast<SerialBackend*>(backend.get())) {
    if (std::string banner = BannerOf(*backend); !banner.empty()) appendLogStr("rx", "", "Banner: " + banner, "");
    util::MutexLock io(ioMu_);
    post = RunPostConnect(*backend);
  }
  util::WriteLock lk(mu_);
  // Cancelled during the post-connect step: whoever cancelled it closes the
  // backend.
  if (session_ != session || backend_ != backend) return util::fail(kConnectCancelled);
  if (post.isSerial) {
    for (const SentFrame* f : {&post.safety.pttOff, &post.safety.scopeOff}) {
      if (!f->frame.empty()) appendLogStr("tx", HexText(f->frame), f->label, ErrText(f->error));
    }
    appendLogStr("rx", HexText(post.probe.raw), post.probe.text, ErrText(post.probe.error));
    // A failed probe does not fail the connect: the error is logged, freqHz_ stays 0, and the
    // polls go on asking.
    if (!post.probe.error) freqHz_ = post.probe.hz;
  }
  connecting_ = false;
  connected_ = true;
  // Each connection gets new signals, since a closed one cannot be opened again and an earlier
  // poll loop may still hold its own pair.
  stopPoll_ = std::make_shared<Signal>();
  pollDone_ = std::make_shared<Signal>();
  if (opts_.runPollTask) {
    tasks_.start("radio-poll-loop", [this, stop = stopPoll_, done = pollDone_, every = pollInterval_](
                                        std::stop_token tok) { pollLoop(tok, stop, done, every); });
  } else {
    // Without a poll task nobody else would close this signal, and Disconnect would wait out
    // pollStopLimit.
    pollDone_->close();
  }
  broadcastLocked();
  return {};
}

util::Status Manager::Disconnect() {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Signal> stopPoll, pollDone;
  bool wasConnected = false;
  {
    util::WriteLock lk(mu_);
    if (!connected_ && !connecting_) {
      // With nothing connected there may still be a retry announced through SetRetrying; it is
      // taken back and the status sent.
      if (retrying_) {
        retrying_ = false;
        retryErr_.clear();
        broadcastLocked();
      }
      return {};
    }
    wasConnected = connected_;
    backend = backend_;
    stopPoll = stopPoll_;
    pollDone = pollDone_;
    // A connect, read or reconnect now in progress sees the new number at its next check and drops
    // its result.
    ++session_;
    connected_ = false;
    connecting_ = false;
    backend_.reset();
    backendName_.clear();
    clearConnectionLocked();
    if (wasConnected && stopPoll) stopPoll->close();
  }
  util::Status result;
  if (backend) {
    // Done without ioMu_: a read in progress holds that lock, and waiting for it would put the
    // disconnect at the mercy of a hung radio.
    result = CloseWithTimeout(backend, opts_.closeLimit);
    if (!result && result.error().is(kErrCloseTimedOut)) {
      appendLogStr("rx", "",
                   "Disconnect: backend.Close timed out after " + limitText(opts_.closeLimit) +
                       "; the close is abandoned",
                   "");
    }
  }
  // The stop signal was closed above, so the loop ends after its current step. Called from the
  // poll task itself, this would wait out the whole limit, because pollDone closes only when the
  // loop returns.
  if (wasConnected && pollDone &&
      !pollDone->waitUntil(std::chrono::steady_clock::now() + opts_.pollStopLimit)) {
    appendLogStr("rx", "",
                 "Disconnect: poll task did not end within " + limitText(opts_.pollStopLimit) +
                     "; the wait is abandoned",
                 "");
  }
  util::WriteLock lk(mu_);
  flushSuppressedLocked();
  flushSuppressedErrorsLocked();
  // If a new Connect began during the waits, the status is left to it.
  if (!connecting_ && !connected_) broadcastLocked();
  return result;
}

void Manager::Shutdown() {
  {
    util::WriteLock lk(mu_);
    // Set before the disconnect, so that no new Connect can slip in behind it.
    shut_ = true;
  }
  (void)Disconnect();
}

util::Status Manager::SetFrequency(std::int64_t hz) {
  std::shared_ptr<Backend> backend;
  std::string label;
  {
    util::ReadLock lk(mu_);
    if (!connected_) return util::fail(kNotConnected);
    backend = backend_;
    label = logVFOLabelLocked();
    if (const std::int64_t most = backend->MaxFrequencyHz(); hz > most) {
      // Sent anyway, it would reach the radio cut or wrapped: another
      // frequency than the one asked for.
      return util::fail(util::Error(
          fmt::format("{} Hz is beyond what {} can be tuned to (at most {} Hz)", hz, backendName_, most),
          &kFrequencyOutOfRange));
    }
  }
  BackendWrite w;
  {
    util::MutexLock io(ioMu_);
    {
      // The reads held back so far were made at the old frequency: their
      // summary goes out before the set, never credited to the new one.
      util::WriteLock lk(mu_);
      // Checked again because the wait for ioMu_ can span a whole reconnect, during which a
      // disconnect may have come.
      if (!connected_ || backend_ != backend) return util::fail("radio disconnected during set-frequency");
      flushSuppressedLocked();
    }
    w = backend->WriteFrequency(hz);
  }
  // Logged before the check below, since the command may have gone out even when a disconnect came
  // meanwhile.
  appendLogStr("tx", w.traffic, "Set " + label + " " + MHz(hz), ErrText(w.error));
  util::WriteLock lk(mu_);
  if (!connected_ || backend_ != backend) {
    if (w.error) return util::fail(*w.error);
    return util::fail("radio disconnected during set-frequency");
  }
  if (w.error) {
    lastError_ = w.error->message();
    return util::fail(*w.error);
  }
  // A read that ended between the summary above and the set is the old
  // frequency's too.
  flushSuppressedLocked();
  // Taken as the current frequency without a read; a poll that returns the same value then counts
  // as unchanged.
  freqHz_ = hz;
  broadcastLocked();
  return {};
}

void Manager::flushSuppressedLocked() {
  if (suppressCount_ == 0) return;
  appendLogEntry("rx", suppressHex_, suppressDecoded_, "", suppressCount_);
  suppressCount_ = 0;
  suppressHex_.clear();
  suppressDecoded_.clear();
}

void Manager::flushSuppressedErrorsLocked() {
  if (errSuppressCount_ == 0) return;
  appendLogEntry("rx", errSuppressHex_, "Read " + logVFOLabelLocked(), errSuppressMsg_, errSuppressCount_);
  errSuppressCount_ = 0;
  errSuppressMsg_.clear();
  errSuppressHex_.clear();
}

// Makes one read and turns it into log lines and status. Runs of equal results, good or bad, are
// counted and logged as one summary, so a steady radio does not flood the log.
void Manager::PollOnce() {
  std::shared_ptr<Backend> backend;
  std::uint64_t session = 0;
  {
    util::ReadLock lk(mu_);
    if (!connected_) return;
    backend = backend_;
    session = session_;
  }
  ++polls_;
  BackendRead r;
  {
    util::MutexLock io(ioMu_);
    r = backend->ReadFrequency();
  }
  util::WriteLock lk(mu_);
  // The read may have outlasted a disconnect; its result must not touch the state of a newer
  // connection.
  if (session_ != session || !connected_ || backend_ != backend) return;
  if (r.error) {
    flushSuppressedLocked();
    const std::string& msg = r.error->message();
    // The first error of a run is logged at once and exact repeats are only counted: five equal
    // errors give one line and later a summary with a count of 4.
    if (msg == errSuppressMsg_ && r.traffic == errSuppressHex_ && !errSuppressMsg_.empty()) {
      ++errSuppressCount_;
    } else {
      flushSuppressedErrorsLocked();
      appendLogStr("rx", r.traffic, "Read " + logVFOLabelLocked(), msg);
      errSuppressMsg_ = msg;
      errSuppressHex_ = r.traffic;
      errSuppressCount_ = 0;
    }
    ++consecutiveErrors_;
    consecutiveSuccesses_ = 0;
    // One or two failed reads stay out of the status and the third shows. While an error is
    // already showing, each failed read updates it at once.
    if (!lastError_.empty() || consecutiveErrors_ >= 3) {
      lastError_ = msg;
      broadcastLocked();
    }
    return;
  }
  flushSuppressedErrorsLocked();
  // The flush above returns early when no repeat was counted and leaves these set; the same error
  // after a good read would then be counted silently instead of logged.
  errSuppressMsg_.clear();
  errSuppressHex_.clear();
  consecutiveErrors_ = 0;
  ++consecutiveSuccesses_;
  nextReconnectAt_.reset();
  reconnectFailures_ = 0;
  reconnectStopped_ = false;
  retrying_ = false;
  std::string decoded = logVFOLabelLocked() + " " + MHz(r.hz);
  bool push = false;
  // A shown error goes away only after two good reads in a row, so that it does not flicker on a
  // poor link.
  if (!lastError_.empty() && consecutiveSuccesses_ >= 2) {
    lastError_.clear();
    push = true;
  }
  if (r.hz == freqHz_) {
    if (push) broadcastLocked();
    // The first of a run of equal reads supplies the text of the summary. The count goes out when
    // the frequency changes, a read fails, a set is made or the connection ends.
    if (suppressCount_ == 0) {
      suppressHex_ = r.traffic;
      suppressDecoded_ = decoded;
    }
    ++suppressCount_;
    return;
  }
  // The summary belongs to the old frequency, so it has to come before the line with the new one.
  flushSuppressedLocked();
  appendLogStr("rx", r.traffic, decoded, "");
  freqHz_ = r.hz;
  broadcastLocked();
}

// Closes and reopens the same backend after six failed reads in a row, keeping the session number.
// The outcome is settled under ioMu_ and entered into the state afterwards under mu_.
void Manager::MaybeReconnect() {
  std::shared_ptr<Backend> backend;
  std::uint64_t session = 0;
  std::string name;
  {
    util::WriteLock lk(mu_);
    if (!connected_ || consecutiveErrors_ < 6 || reconnectStopped_) return;
    if (nextReconnectAt_ && *nextReconnectAt_ > opts_.now()) return;
    backend = backend_;
    session = session_;
    name = backendName_;
    appendLogStr("rx", "", "Reconnecting to " + name + "...", "");
  }
  auto unchanged = [&] {
    util::ReadLock lk(mu_);
    return session_ == session && connected_ && backend_ == backend;
  };
  enum class Outcome { kSuperseded, kCloseTimedOut, kFailed, kConnected } outcome = Outcome::kSuperseded;
  std::optional<util::Error> connectErr;
  PostConnect post;
  {
    // Held from close to probe, so a set-frequency call waits instead of reaching a half-opened
    // backend.
    util::MutexLock io(ioMu_);
    if (unchanged()) {
      util::Status closed = CloseWithTimeout(backend, opts_.closeLimit);
      if (!closed && closed.error().is(kErrCloseTimedOut)) {
        outcome = Outcome::kCloseTimedOut;
      } else if (unchanged()) {
        // Reached only if no disconnect came during the close, which can take up to closeLimit;
        // connecting after one would open a radio that nobody closes.
        util::Status st = backend->Connect();
        if (st) {
          outcome = Outcome::kConnected;
        } else {
          outcome = Outcome::kFailed;
          connectErr = st.error();
        }
      }
    }
    if (outcome == Outcome::kConnected && dynamic_cast<SerialBackend*>(backend.get())) {
      // A disconnect during Connect may have closed the backend before it was open, so it is
      // closed again here.
      if (!unchanged()) {
        (void)CloseWithTimeout(backend, opts_.closeLimit);
        return;
      }
      post = RunPostConnect(*backend);
    }
  }
  switch (outcome) {
    case Outcome::kSuperseded:
      return;
    case Outcome::kCloseTimedOut: {
      appendLogStr("rx", "",
                   "Reconnect: backend.Close timed out after " + limitText(opts_.closeLimit) +
                       "; the connect is skipped so as not to race the abandoned close",
                   "");
      util::WriteLock lk(mu_);
      if (session_ == session && connected_) {
        consecutiveErrors_ = 0;
        nextReconnectAt_ = opts_.now() + 30s;
        lastError_ = "reconnect: close timed out";
        broadcastLocked();
      }
      return;
    }
    case Outcome::kFailed: {
      util::WriteLock lk(mu_);
      if (session_ != session || !connected_ || backend_ != backend) return;
      // Starts the count of six again: the next attempt needs six more failed reads and the end of
      // the wait as well.
      consecutiveErrors_ = 0;
      ++reconnectFailures_;
      nextReconnectAt_ = opts_.now() + ReconnectDelay(*connectErr, reconnectFailures_);
      lastError_ = "reconnect failed: " + connectErr->message();
      appendLogStr("rx", "", "Reconnect failed: " + connectErr->message(), "");
      // Wrong or missing credentials would fail the same way each time, so the attempts end here.
      // A good read or a new Connect lifts the stop.
      if (connectErr->is(kRadioRefusedLogin) || connectErr->is(kNoNetworkPassword)) {
        reconnectStopped_ = true;
        lastError_ = "reconnect stopped: " + connectErr->message();
        appendLogStr("rx", "",
                     "Automatic reconnect stopped: fix the network user name or password in Radio Setup, then "
                     "connect",
                     "");
      }
      broadcastLocked();
      return;
    }
    case Outcome::kConnected:
      break;
  }
  bool stale = false;
  {
    util::WriteLock lk(mu_);
    stale = session_ != session || !connected_ || backend_ != backend;
    if (!stale) {
      if (post.isSerial) {
        for (const SentFrame* f : {&post.safety.pttOff, &post.safety.scopeOff}) {
          if (!f->frame.empty()) appendLogStr("tx", HexText(f->frame), f->label, ErrText(f->error));
        }
        appendLogStr("rx", HexText(post.probe.raw), post.probe.text, ErrText(post.probe.error));
        if (!post.probe.error) freqHz_ = post.probe.hz;
      }
      consecutiveSuccesses_ = 0;
      // A serial backend counts as reconnected only if its probe was answered; for any other, a
      // successful Connect is enough.
      if (!post.isSerial || !post.probe.error) {
        consecutiveErrors_ = 0;
        nextReconnectAt_.reset();
        reconnectFailures_ = 0;
        reconnectStopped_ = false;
        retrying_ = false;
        lastError_.clear();
        errSuppressCount_ = 0;
        errSuppressMsg_.clear();
        errSuppressHex_.clear();
        appendLogStr("rx", "", "Reconnected to " + backendName_, "");
      } else {
        lastError_ = post.probe.error->message();
        // consecutiveErrors_ is not reset here, so if the reads go on failing, only the 30 s hold
        // back the next attempt.
        nextReconnectAt_ = opts_.now() + 30s;
        appendLogStr("rx", "", "Reconnect: transport opened, " + backendName_ + " not responding", "");
      }
      broadcastLocked();
    }
  }
  // Done after mu_ is released, because the close can take up to closeLimit and would block Status
  // for that long.
  if (stale) (void)CloseWithTimeout(backend, opts_.closeLimit);
}

void Manager::pollLoop(std::stop_token stop, std::shared_ptr<Signal> stopPoll, std::shared_ptr<Signal> pollDone,
                       std::chrono::milliseconds interval) {
  // Closes the signal on whichever way the loop is left, so Disconnect is not kept waiting.
  struct Done {
    std::shared_ptr<Signal> s;
    ~Done() { s->close(); }
  } done{pollDone};
  using SC = std::chrono::steady_clock;
  if (interval <= 0ms) interval = 500ms;
  // Each due time is counted from the previous one, not from the end of the read, so the length of
  // a read does not shift the rhythm.
  SC::time_point next = SC::now() + interval;
  while (!stop.stop_requested()) {
    // Closing stopPoll ends this wait at once, while the stop token is only looked at between
    // waits and may be noticed up to one interval later.
    if (stopPoll->waitUntil(next)) return;
    if (stop.stop_requested()) return;
    PollOnce();
    MaybeReconnect();
    next += interval;
    const SC::time_point now = SC::now();
    if (next <= now) {
      // Ticks that fell due during the read merge into one pending tick.
      const auto behind = (now - next) / interval;
      // With a 500 ms interval and a tick due 1200 ms ago, behind is 2: two ticks count as missed,
      // and the due time moves on 1000 ms. It is then still 200 ms past, so one poll follows at
      // once.
      missedTicks_ += static_cast<std::uint64_t>(behind);
      next += interval * behind;
    }
  }
}

}  // namespace vorq::radio
