/*
 * Keeps the process's member list current and answers for its state. A list comes in from a file
 * or from a download, and both ways end in SetMemberDB, which swaps one shared pointer under
 * memberMu_, so readers go on using the list they already copied. The refresh pass asks the site
 * first and downloads only when its data is newer or the cache cannot be loaded, while the
 * download route always downloads. Both use downloadAndInstall, which installs the list, records
 * the time and then tells the windows. One stop source ends the transfers of both, and once it is
 * requested it stays so.
 */
#include "app/members/members_service.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "config/store.hpp"
#include "logger/logger.hpp"
#include "membership/cache.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

namespace {

// The modification time of a file, or nothing when it cannot be examined.
std::optional<util::SysTime> modTimeOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Keeps the part below one second as well, so the formatted time matches the file's own.
  return util::SysTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

util::SysTime wallNow() { return std::chrono::time_point_cast<util::SysTime::duration>(std::chrono::system_clock::now()); }

// The field names are the keys of the pushed message, and downloadAndInstall fills the fields by
// position: swapping two of the counts here would still compile and report the wrong numbers.
struct MembershipUpdated {
  std::int64_t memberCount = 0;
  std::int64_t newMembers = 0;
  std::int64_t changedMembers = 0;
  bool hadPriorData = false;
};
BOOST_DESCRIBE_STRUCT(MembershipUpdated, (), (memberCount, newMembers, changedMembers, hadPriorData))

struct MembershipDownloadFailed {
  std::string message;
};
BOOST_DESCRIBE_STRUCT(MembershipDownloadFailed, (), (message))

}  // namespace

namespace {
membership::Downloader::Options withStop(membership::Downloader::Options o, std::stop_token stop) {
  o.stop = std::move(stop);
  return o;
}
}  // namespace

// stop_ is declared before downloader_ and is therefore built first; the token taken here depends
// on that order of the members in the class. The downloader gets a copy of the options, so
// env_.download itself stays without the token.
MemberService::MemberService(MembersEnv env)
    : env_(std::move(env)), downloader_(withStop(env_.download, stop_.get_token())) {
  if (!env_.userAgent.empty()) downloader_.SetUserAgent(env_.userAgent);
}

// The stop comes before the wait, or the wait could last as long as the transfer. The wait is
// needed because the download's task uses this object.
MemberService::~MemberService() {
  stop();
  download_.awaitIdle();
}

// The lock covers only the copy of the pointer. The caller's copy keeps its list alive even when
// another thread installs a new one meanwhile, so take it once and use it throughout.
membership::MemberDBPtr MemberService::GetMemberDB() const {
  util::ReadLock lock(memberMu_);
  return memberDB_;
}

void MemberService::SetMemberDB(membership::MemberDBPtr db) {
  if (!db) return;
  // Declared outside the locked block so that the previous list, if this was its last reference,
  // is freed after the lock is released and readers do not wait for that.
  membership::MemberDBPtr old;
  {
    util::WriteLock lock(memberMu_);
    old = std::exchange(memberDB_, std::move(db));
  }
  // Null is never installed, so the old pointer is null at the first install only and the signal
  // is raised once.
  if (!old) ready_.Raise();
}

void MemberService::loadAtStartup() {
  const LoadMemberDBResult r = LoadMemberDBFromFile(env_.cachePathForLoad());
  if (r.success) logger::Printf("Loaded cached membership: {} members", r.memberCount);
}

LoadMemberDBResult MemberService::LoadMemberDBFromFile(const std::string& path) {
  LoadMemberDBResult r;
  membership::MemberDBPtr db;
  // The ending of the name alone picks the reader: "x.cache" is read as a cache, anything else as
  // text, whatever the content.
  if (path.ends_with(".cache")) {
    auto loaded = membership::LoadMemberCache(path);
    if (!loaded) {
      r.message = "Failed to load membership data: " + loaded.error().message();
      return r;
    }
    db = std::move(*loaded);
  } else {
    // The list runs to a few MiB; a far larger file is something else and
    // is not read into memory, nor is a pipe or a device.
    std::error_code ec;
    // An error here, as for a missing file or a directory, is passed over on purpose: the read
    // below then fails and gives the message that names the cause. That read has the same limit,
    // which also covers a file that grows in between.
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size > membership::kMaxMemberListBytes) {
      r.message = fmt::format("Failed to parse membership data: the file is too large ({} bytes) for a member list",
                              size);
      return r;
    }
    auto bytes = util::ReadRegularFile(path, membership::kMaxMemberListBytes);
    if (!bytes) {
      r.message = fmt::format("Failed to open file: open {}: {}", path, util::RegularFileErrorText(bytes.error()));
      return r;
    }
    // Any text that parses is taken, but a binary file or one without a
    // single member row is no member list: taking it would throw away the
    // list the program holds.
    if (bytes->find('\0') != std::string::npos) {
      r.message = "Failed to parse membership data: the file holds binary data, not member list text";
      return r;
    }
    auto parsed = membership::ParseText(*bytes);
    if (!parsed) {
      r.message = "Failed to parse membership data: " + parsed.error().message();
      return r;
    }
    if ((*parsed)->Count() == 0) {
      r.message = "Failed to parse membership data: the file holds no member rows";
      return r;
    }
    db = std::move(*parsed);
  }
  // Taken before the pointer is moved away on the next line.
  const auto count = static_cast<std::int64_t>(db->Count());
  SetMemberDB(std::move(db));
  // The file's time stands in only while no download time is known. The look beforehand spares a
  // settings update in the usual case; onlyWhenEmpty tests again inside the update, in case a
  // download recorded its time in between.
  if (lastDownloaded().empty()) setLastDownloaded(util::FormatRFC3339(modTimeOf(path).value_or(wallNow())), true);
  r.success = true;
  r.message = "Membership database loaded successfully";
  r.memberCount = count;
  return r;
}

std::string MemberService::lastDownloaded() const { return env_.settings.LoadConfig()->membershipLastDownloaded; }

void MemberService::setLastDownloaded(std::string value, bool onlyWhenEmpty) {
  // The outcome is not checked: a settings file that cannot be saved does
  // not undo a list that is installed.
  (void)env_.settings.UpdateConfig([&](config::Config& c) -> util::Status {
    if (!onlyWhenEmpty || c.membershipLastDownloaded.empty()) c.membershipLastDownloaded = value;
    return {};
  });
}

// ---- refreshing and downloading ----

void MemberService::refreshTask(std::stop_token stop) {
  // Stopping the task (the shutdown) also ends a download under way.
  std::stop_callback endDownloads(stop, [this] { stop_.request_stop(); });
  // endDownloads has to stay in scope for as long as this runs, since its destructor unregisters
  // the callback.
  util::RunPeriodic(stop, env_.refreshPeriod, [this] { refreshMembership(); });
}

void MemberService::refreshMembership() { recordMembershipRefresh(DownloadMembershipIfNewer()); }

void MemberService::recordMembershipRefresh(const DownloadMembershipUpdateResult& r) {
  if (r.Success) {
    refreshErr_.store(nullptr);
    return;
  }
  logger::Printf("membership refresh failed: {}", r.Message);
  // exchange stores the new text and hands back the old one in a single step. With no list held,
  // the first failing pass gets null and tells the windows; the second gets the first one's text
  // and stays quiet.
  auto was = refreshErr_.exchange(std::make_shared<const std::string>(r.Message));
  // Told once while no list could be had, not again every pass.
  if (!was && !GetMemberDB()) env_.push.Broadcast("membership-download-failed", MembershipDownloadFailed{r.Message});
}

std::string MemberService::membershipRefreshError() const {
  auto e = refreshErr_.load();
  return e ? *e : std::string();
}

// One pass ends in one of three ways: the check fails and nothing is touched, the cache is current
// and is loaded again, or a fresh list is downloaded. Every failure comes back as Message with
// Success false.
DownloadMembershipUpdateResult MemberService::DownloadMembershipIfNewer() {
  const std::string path = env_.cachePath();
  DownloadMembershipUpdateResult r;
  r.FilePath = path;
  auto check = downloader_.CheckForUpdate(path);
  if (!check) {
    r.Message = "Update check failed: " + check.error().message();
    return r;
  }
  // A check can also return normally and carry its failure as text; both forms end the pass before
  // any download.
  if (!check->error.empty()) {
    r.Message = "Update check failed: " + check->error;
    return r;
  }
  // The cache is read and installed anew even when the same list is already held, so the pointer
  // changes. A cache that cannot be loaded falls through to the download, or the site's "nothing
  // newer" would leave the program without a list.
  if (!check->updateAvailable) {
    const LoadMemberDBResult loaded = LoadMemberDBFromFile(path);
    if (loaded.success) {
      r.Success = true;
      r.Message = "Membership data is already up to date";
      r.WasUpToDate = true;
      r.MemberCount = loaded.memberCount;
      return r;
    }
    logger::Printf("Local membership file exists but failed to load: {} - downloading fresh copy", loaded.message);
  }
  auto installed = downloadAndInstall(path);
  if (!installed) {
    r.Message = "Download failed: " + installed.error().message();
    return r;
  }
  r.Success = true;
  r.Downloaded = true;
  r.Message = installed->message;
  r.MemberCount = static_cast<std::int64_t>(installed->db->Count());
  r.NewMembers = installed->changes.newMembers;
  r.ChangedMembers = installed->changes.changedMembers;
  r.HadPriorData = installed->hadPriorData;
  return r;
}

DownloadMembershipResult MemberService::DownloadMembershipDB() {
  // The work runs in a task and may outlast this call, which is why the lambda holds the service
  // and not anything of the request.
  return awaitOutsideTransfer(download_, [this] { return downloadNow(); },
                           OutsideWait{.tasks = env_.tasks,
                                    .task = "membership-download",
                                    .wait = env_.requestWait,
                                    .waiters = env_.requestWaiters,
                                    .site = kClubSite,
                                    .what = "member list download",
                                    .after = "the windows are told when the new list arrives"});
}

DownloadMembershipResult MemberService::downloadNow() {
  const std::string path = env_.cachePath();
  DownloadMembershipResult r;
  auto installed = downloadAndInstall(path);
  if (!installed) {
    r.message = "Download failed: " + installed.error().message();
    return r;
  }
  r.success = true;
  r.message = installed->message;
  r.filePath = path;
  r.memberCount = static_cast<std::int64_t>(installed->db->Count());
  r.newMembers = installed->changes.newMembers;
  r.changedMembers = installed->changes.changedMembers;
  r.hadPriorData = installed->hadPriorData;
  return r;
}

// The list in memory goes first, then the cache file; null means there is nothing to compare with,
// and a cache that cannot be read counts as that.
membership::MemberDBPtr MemberService::getOldDBForComparison(const std::string& path) const {
  if (auto db = GetMemberDB()) return db;
  auto cached = membership::LoadMemberCache(path);
  return cached ? *cached : nullptr;
}

util::Result<MemberService::Installed> MemberService::downloadAndInstall(const std::string& path) {
  // Fetched before the download, which writes the cache at the same path and would leave the new
  // list to be compared with itself.
  const membership::MemberDBPtr old = getOldDBForComparison(path);
  // The old count is a floor: with 1200 members held, a download of 1100 is refused. 0 sets no
  // such floor.
  auto db = downloader_.DownloadAndConvertToCache(path, old ? old->Count() : 0);
  // Returning here leaves the installed list and the recorded time as they were.
  if (!db) return std::unexpected(db.error());
  SetMemberDB(*db);
  setLastDownloaded(util::FormatRFC3339(wallNow()), false);
  Installed in;
  in.db = *db;
  in.changes = membership::CompareMemberDBs(old.get(), **db);
  // Tells two zero counts apart: nothing changed, or there was no older list to compare with.
  in.hadPriorData = old != nullptr;
  const auto count = static_cast<std::int64_t>(in.db->Count());
  // Sent after the install and the time, so a window that asks for the status on this message gets
  // the new values.
  env_.push.Broadcast("membership-updated", MembershipUpdated{count, in.changes.newMembers,
                                                              in.changes.changedMembers, in.hadPriorData});
  in.message = fmt::format("Downloaded and loaded {} members", util::FormatWithCommas(count));
  return in;
}

// ---- status ----

MemberDBStatusResult MemberService::GetMemberDBStatus() const {
  MemberDBStatusResult r;
  const auto db = GetMemberDB();
  // Without a list the download time is left empty too, even if the settings hold one.
  if (!db) return r;
  r.loaded = true;
  r.memberCount = static_cast<std::int64_t>(db->Count());
  r.lastDownloaded = lastDownloaded();
  return r;
}

MembershipFileStatusResult MemberService::GetMembershipFileStatus() const {
  MembershipFileStatusResult r;
  r.filePath = env_.cachePathForLoad();
  auto st = membership::GetFileStatus(r.filePath, 1);
  // A file that does not exist is no error here: the answer is a success with exists false.
  if (!st) {
    r.message = st.error().message();
    return r;
  }
  r.success = true;
  r.exists = st->exists;
  r.ageDays = st->ageDays;
  r.isStale = st->isStale;
  r.modTime = st->modTime;
  r.size = st->size;
  const auto db = GetMemberDB();
  // Counts the list in memory, which may have come from another file than the one described here.
  r.memberCount = db ? static_cast<std::int64_t>(db->Count()) : 0;
  r.lastDownloaded = lastDownloaded();
  r.refreshError = membershipRefreshError();
  return r;
}

}  // namespace vorq::app
