#include "app/lookups/fill_service.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <stop_token>
#include <unistd.h>

#include <fmt/format.h>

#include "app/lookups/lookup_service.hpp"
#include "logger/logger.hpp"
#include "platform/launch_page.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"
#include "web/api.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

namespace {

// RFC 3339 in UTC with the fraction of the second, trailing zeros dropped.
std::string rfc3339Nano(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  const auto whole = std::chrono::floor<std::chrono::seconds>(ns);
  std::string s = util::FormatRFC3339(whole);
  const auto frac = (ns - whole).count();
  if (frac == 0) return s;
  std::string digits = fmt::format("{:09d}", frac);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  s.insert(s.size() - 1, "." + digits);
  return s;
}

// How long a start waits for a stopping run's last save and record.
constexpr auto kStoppingWait = std::chrono::seconds(15);

QRZGridFillState withActive(QRZGridFillState s) {
  s.active = !s.done && !s.canceled && s.fatalError.empty();
  return s;
}

}  // namespace

struct FillService::Runner {
  explicit Runner(QRZGridFillState initial) : state(initial), saved(std::move(initial)) {}

  util::Mutex mu;
  QRZGridFillState state GUARDED_BY(mu);
  // The record as of the last save of the log (or the start): where a resume
  // must begin when the grids filled since then could not be saved.
  QRZGridFillState saved GUARDED_BY(mu);
  bool logChanged GUARDED_BY(mu) = false;  // the file changed under the run: no more saves
  std::map<std::string, Outcome> cache GUARDED_BY(mu);
  bool updatedSinceSave GUARDED_BY(mu) = false;
  std::stop_source stop;
  util::Mutex doneMu;
  std::condition_variable_any doneCv;
  bool finished GUARDED_BY(doneMu) = false;

  QRZGridFillState read() {
    util::MutexLock lock(mu);
    return withActive(state);
  }
  bool isFinished() {
    util::MutexLock lock(doneMu);
    return finished;
  }
  // A cancelled or ended run still saves, records its place and tells the
  // windows before it is finished; the status already reads inactive then,
  // so a Resume or Start Over chosen at once waits out that last step
  // rather than being told a run is going. False while the run is really
  // going, or when its last step outlasts the wait.
  bool awaitStopped(std::chrono::steady_clock::duration bound) {
    if (!stop.stop_requested() && read().active) return isFinished();
    util::MutexLock lock(doneMu);
    return doneCv.wait_for(doneMu, bound, [&]() REQUIRES(doneMu) { return finished; });
  }
};

FillService::FillService(FillEnv env) : env_(std::move(env)) {}

FillService::~FillService() {
  std::shared_ptr<Runner> r;
  {
    util::MutexLock lock(mu_);
    r = latest_;
  }
  if (r) {
    r->stop.request_stop();
    wait();
  }
}

std::string FillService::sidecarPath() const {
  const std::string dir = env_.dataDir();
  return dir.empty() ? std::string() : (fs::path(dir) / kQRZFillSidecarName).string();
}

util::Result<std::optional<QRZGridFillState>> FillService::readSidecar() const {
  const std::string path = sidecarPath();
  if (path.empty()) return std::optional<QRZGridFillState>{};
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<QRZGridFillState>{};
    return util::fail("open " + path + ": " + util::ErrnoText(bytes.error()));
  }
  auto v = util::json::parse(*bytes);
  if (!v) return util::fail(v.error());
  auto rec = web::fromJSON<QRZGridFillState>(*v);
  if (!rec) return util::fail(rec.error());
  return std::optional<QRZGridFillState>(std::move(*rec));
}

void FillService::persist(Runner& r) {
  const std::string path = sidecarPath();
  if (path.empty()) return;
  const std::string text = util::json::toText(web::toJSON(r.read()), {.indent = 2});
  if (auto w = util::WriteFileAtomic(path, text, 0600, false, util::WritePlace::kOwn); !w) {
    logger::Printf("QRZ grid fill: write sidecar: {}", w.error().message());
  }
}

void FillService::broadcast(Runner& r) { env_.push.Broadcast("qrz-fill-progress", r.read()); }

// Saves the log when the run changed something since its last save. False
// when the file changed under the program: the run must stop rather than
// overwrite another program's edits, and its record goes back to the last
// save, so that a resume after the reload fills the contacts again.
bool FillService::flush(Runner& r) {
  {
    util::MutexLock lock(r.mu);
    if (r.logChanged) return false;
    if (!r.updatedSinceSave) {
      r.saved = r.state;
      return true;
    }
  }
  auto saved = env_.log.save();
  if (saved) {
    util::MutexLock lock(r.mu);
    r.updatedSinceSave = false;
    r.saved = r.state;
    return true;
  }
  if (saved.error().is(kLogChangedOnDisk)) {
    logger::Printf("QRZ grid fill: log file changed on disk; stopping");
    util::MutexLock lock(r.mu);
    r.logChanged = true;
    r.state = r.saved;
    r.state.canceled = false;
    r.state.done = false;
    r.state.fatalError =
        "the log file changed on disk; reload it, then resume the grid fill (nothing was saved over the changes)";
    return false;
  }
  logger::Printf("QRZ grid fill: ADI flush failed: {}", saved.error().message());
  return true;
}

void FillService::finalize(Runner& r, bool completed) {
  // The run is done only when its last grids reached the file.
  const bool saved = flush(r);
  bool done = false;
  {
    util::MutexLock lock(r.mu);
    if (completed && saved) {
      r.state.done = true;
      r.state.currentCall.clear();
    }
    done = r.state.done;
  }
  if (done) {
    if (const std::string p = sidecarPath(); !p.empty()) ::unlink(p.c_str());
  } else {
    persist(r);
  }
  env_.log.contactsChanged();
  broadcast(r);
}

void FillService::run(std::shared_ptr<Runner> r, std::vector<FillContact> list, std::size_t start) {
  {
    util::MutexLock lock(r->mu);
    logger::Printf("QRZ grid fill: starting run {} ({} QSOs from index {})", r->state.runID, list.size(), start);
  }
  const std::stop_token stop = r->stop.get_token();
  bool looked = false;
  auto nextTick = std::chrono::steady_clock::now();
  for (std::size_t p = start;; ++p) {
    if (p >= list.size()) return finalize(*r, true);
    if (stop.stop_requested()) return finalize(*r, false);
    const FillContact& c = list[p];
    {
      util::MutexLock lock(r->mu);
      r->state.currentCall = c.call;
      r->state.qsoIndex = static_cast<std::int64_t>(p);
    }
    std::optional<Outcome> known;
    {
      util::MutexLock lock(r->mu);
      if (auto it = r->cache.find(c.call); it != r->cache.end()) known = it->second;
    }
    Outcome o;
    if (known) {
      o = *known;
    } else if (auto cached = env_.lookups.cachedAnswer(c.call)) {
      // Already in the shared cache: no request, so no wait for a tick.
      if (cached->has_value()) {
        o.grid = util::TrimSpace((*cached)->Grid);
      } else {
        o.kind = Outcome::kNotFound;
      }
      util::MutexLock lock(r->mu);
      r->cache[c.call] = o;
      r->state.uniqueDone = static_cast<std::int64_t>(r->cache.size());
    } else {
      if (looked) {
        // One request a tick; the first of a run goes at once.
        if (util::SleepUnlessStopped(stop, nextTick - std::chrono::steady_clock::now())) return finalize(*r, false);
      }
      looked = true;
      nextTick = std::max(nextTick + env_.pace, std::chrono::steady_clock::now());
      auto res = env_.lookups.QRZLookupCached(fetch::Context::WithTimeout(env_.lookupTimeout, stop), c.call);
      if (!res) {
        if (res.error().is(qrz::ErrBadLogin) || res.error().is(qrz::ErrNotConfigured)) {
          logger::Printf("QRZ grid fill: fatal auth error: {}", res.error().message());
          {
            util::MutexLock lock(r->mu);
            r->state.fatalError = res.error().message();
          }
          return finalize(*r, false);
        }
        // Cancelled under way: nothing is recorded and the contact is asked
        // again on resume.
        if (stop.stop_requested()) return finalize(*r, false);
        logger::Printf("QRZ grid fill: lookup {} failed: {}", c.call, res.error().message());
        o.kind = Outcome::kError;
      } else if (res->has_value()) {
        o.grid = util::TrimSpace((*res)->Grid);
      } else {
        o.kind = Outcome::kNotFound;
      }
      util::MutexLock lock(r->mu);
      r->cache[c.call] = o;
      r->state.uniqueDone = static_cast<std::int64_t>(r->cache.size());
    }

    bool changed = false;
    if (o.kind == Outcome::kFound && !o.grid.empty()) changed = env_.log.applyGrid(c, o.grid);
    const auto next = static_cast<std::int64_t>(p + 1);
    {
      util::MutexLock lock(r->mu);
      if (o.kind == Outcome::kError) {
        ++r->state.errors;
      } else if (o.kind == Outcome::kNotFound || o.grid.empty()) {
        ++r->state.notFound;
      } else if (changed) {
        ++r->state.updated;
        r->updatedSinceSave = true;
      }
      r->state.qsoIndex = next;
    }
    if (next % env_.sidecarEvery == 0) persist(*r);
    if (next % env_.saveEvery == 0 && !flush(*r)) return finalize(*r, false);
    broadcast(*r);
  }
}

util::Result<QRZGridFillState> FillService::StartQRZFill(bool resume) {
  util::MutexLock relocating(env_.relocateMu);
  std::shared_ptr<Runner> previous;
  {
    util::MutexLock lock(mu_);
    previous = latest_;
  }
  if (previous && !previous->awaitStopped(kStoppingWait)) return util::fail(kFillAlreadyRunning);
  if (!env_.lookups.getQRZClient()) return util::fail(qrz::ErrNotConfigured);
  FillLogSnapshot snap = env_.log.snapshot();
  if (!snap.open) return util::fail("no QSOs in log");
  if (snap.path.empty()) return util::fail("log file has no path; save the log before running grid fill");
  if (snap.contacts.empty()) return util::fail("no QSOs with a callsign to fill");
  std::set<std::string> distinct;
  for (const auto& c : snap.contacts) distinct.insert(c.call);

  QRZGridFillState st;
  std::size_t start = 0;
  if (resume) {
    auto file = readSidecar();
    if (!file) return util::fail("read sidecar: " + file.error().message());
    if (!*file) return util::fail("nothing to resume");
    if ((*file)->logFilePath != snap.path || (*file)->totalQSOs != static_cast<std::int64_t>(snap.contacts.size())) {
      return util::fail("log changed since the previous run; choose Start Over");
    }
    st = **file;
    st.canceled = false;
    st.done = false;
    st.fatalError.clear();
    st.qsoIndex = std::clamp<std::int64_t>(st.qsoIndex, 0, static_cast<std::int64_t>(snap.contacts.size()));
    start = static_cast<std::size_t>(st.qsoIndex);
  } else {
    st.runID = platform::RandomHex(8);
    st.startedAt = rfc3339Nano(env_.now());
    st.logFilePath = snap.path;
    st.totalQSOs = static_cast<std::int64_t>(snap.contacts.size());
    st.uniqueTotal = static_cast<std::int64_t>(distinct.size());
    if (const std::string p = sidecarPath(); !p.empty()) ::unlink(p.c_str());
  }
  auto runner = std::make_shared<Runner>(st);
  {
    util::MutexLock lock(mu_);
    if (latest_ && !latest_->isFinished()) return util::fail(kFillAlreadyRunning);
    latest_ = runner;
  }
  (void)env_.tasks.start("qrz-bulk-fill", [this, runner, list = std::move(snap.contacts), start](std::stop_token st) {
    // The program's shutdown ends the run as a cancel would, without the mark.
    std::stop_callback onQuit(st, [&runner] { runner->stop.request_stop(); });
    run(runner, list, start);
    util::MutexLock lock(runner->doneMu);
    runner->finished = true;
    runner->doneCv.notify_all();
  });
  return runner->read();
}

void FillService::CancelQRZFill() {
  std::shared_ptr<Runner> r;
  {
    util::MutexLock lock(mu_);
    r = latest_;
  }
  if (!r) return;
  {
    util::MutexLock lock(r->mu);
    if (r->state.done || r->state.canceled) return;
    r->state.canceled = true;
  }
  r->stop.request_stop();
}

std::optional<QRZGridFillState> FillService::QRZFillStatus() const {
  std::shared_ptr<Runner> r;
  {
    util::MutexLock lock(mu_);
    r = latest_;
  }
  if (r) return r->read();
  auto file = readSidecar();
  if (!file) {
    logger::Printf("QRZ fill: read sidecar: {}", file.error().message());
    return std::nullopt;
  }
  if (!*file) return std::nullopt;
  QRZGridFillState s = **file;
  s.active = false;
  return s;
}

bool FillService::running() const {
  util::MutexLock lock(mu_);
  return latest_ && !latest_->isFinished();
}

void FillService::wait() const {
  std::shared_ptr<Runner> r;
  {
    util::MutexLock lock(mu_);
    r = latest_;
  }
  if (!r) return;
  util::MutexLock lock(r->doneMu);
  r->doneCv.wait(r->doneMu, [&]() REQUIRES(r->doneMu) { return r->finished; });
}

}  // namespace vorq::app
