#pragma once
// The members room's service: the one current member list of the process,
// installed from the cache at start-up, kept fresh by the task
// "membership-refresh", downloaded on demand or loaded from a file the user
// names; the windows are told when a new list arrives or none could be had.
// Also the questions asked of the list (members_lookup.cpp).
//
// Locks: memberMu guards only the reference to the list (held to swap or
// copy it, nothing called under it); it may be taken while the log's lock is
// held, never the reverse. Downloads are serialised inside the downloader;
// a download asked for while one runs waits for it (a bounded time) and
// answers its result.
// Settings change through the store's UpdateConfig, never under memberMu.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "app/core/api.hpp"
#include "app/members/api.hpp"
#include "app/members/club_wait.hpp"
#include "membership/download.hpp"
#include "membership/membership.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"
#include "util/single_flight.hpp"
#include "util/task.hpp"

namespace vorq::config {
class Store;
}
namespace vorq::web {
class WSHub;
}

namespace vorq::app {

struct MemberDBStatusResult {
  bool loaded = false;
  std::int64_t memberCount = 0;
  std::string lastDownloaded;
};
BOOST_DESCRIBE_STRUCT(MemberDBStatusResult, (), (loaded, memberCount, lastDownloaded))
VORQ_JSON_OMIT_EMPTY(MemberDBStatusResult, "lastDownloaded")

struct LoadMemberDBResult {
  bool success = false;
  std::string message;
  std::int64_t memberCount = 0;
};
BOOST_DESCRIBE_STRUCT(LoadMemberDBResult, (), (success, message, memberCount))

struct MembershipFileStatusResult {
  bool success = false;
  std::string message;
  std::string filePath;
  bool exists = false;
  std::int64_t ageDays = 0;
  bool isStale = false;
  std::string modTime;
  std::int64_t size = 0;
  std::int64_t memberCount = 0;
  std::string lastDownloaded;
  std::string refreshError;
};
BOOST_DESCRIBE_STRUCT(MembershipFileStatusResult, (),
                      (success, message, filePath, exists, ageDays, isStale, modTime, size, memberCount,
                       lastDownloaded, refreshError))
VORQ_JSON_OMIT_EMPTY(MembershipFileStatusResult, "message", "modTime", "size", "lastDownloaded", "refreshError")

struct DownloadMembershipResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t memberCount = 0;
  std::int64_t newMembers = 0;
  std::int64_t changedMembers = 0;
  bool hadPriorData = false;
  // The download had not ended when the request stopped waiting for it: it
  // goes on, and the message says so.
  bool pending = false;
};
BOOST_DESCRIBE_STRUCT(DownloadMembershipResult, (),
                      (success, message, filePath, memberCount, newMembers, changedMembers, hadPriorData, pending))
VORQ_JSON_OMIT_EMPTY(DownloadMembershipResult, "filePath", "memberCount", "pending")

// One pass of the refresh task.
struct DownloadMembershipUpdateResult {
  bool Success = false;
  std::string Message;
  bool Downloaded = false;
  std::string FilePath;
  std::int64_t MemberCount = 0;
  bool WasUpToDate = false;
  std::int64_t NewMembers = 0;
  std::int64_t ChangedMembers = 0;
  bool HadPriorData = false;
};

// What the members room needs of the program.
struct MembersEnv {
  config::Store& settings;
  web::WSHub& push;
  // Where a download asked for by a request runs.
  util::TaskSet& tasks;
  // The cache file in the current data directory (it follows a move).
  std::function<std::string()> cachePath;
  // The cache to load at start-up: the data directory's when it exists,
  // else a copy in the home folder, else the data directory's.
  std::function<std::string()> cachePathForLoad;
  // The club site (base address), the User-Agent, the pauses between
  // attempts.
  membership::Downloader::Options download;
  std::string userAgent;
  // The refresh task runs (not in the end-to-end test mode).
  bool refresh = true;
  std::chrono::steady_clock::duration refreshPeriod = std::chrono::minutes(10);
  // How long a request waits for the download it asked for, and how many
  // wait for one download at a time.
  std::chrono::steady_clock::duration requestWait = kClubWait;
  std::size_t requestWaiters = kClubWaiters;
};

class MemberService final : public MemberDirectory, public MemberNumbers {
 public:
  explicit MemberService(MembersEnv env);
  // Ends the download under way, if any, and waits for its task.
  ~MemberService() override;
  MemberService(const MemberService&) = delete;
  MemberService& operator=(const MemberService&) = delete;

  const MembersEnv& env() const { return env_; }
  // Ends a download under way and every later one (shutdown).
  void stop() { stop_.request_stop(); }

  // ---- the current list ----
  membership::MemberDBPtr GetMemberDB() const override;
  // Installs a list (never null); the first install raises memberDBReady.
  void SetMemberDB(membership::MemberDBPtr db);
  // Raised once, when the first list is installed.
  const util::QuitSignal* memberDBReady() const override { return &ready_; }

  // Start-up: the cached list, with its log line; a failure is silent.
  void loadAtStartup();
  LoadMemberDBResult LoadMemberDBFromFile(const std::string& path);

  // ---- refreshing and downloading ----
  // The body of the task "membership-refresh": a pass now, then one every
  // refreshPeriod until stopped.
  void refreshTask(std::stop_token stop);
  void refreshMembership();
  void recordMembershipRefresh(const DownloadMembershipUpdateResult& r);
  DownloadMembershipUpdateResult DownloadMembershipIfNewer();
  // The download route's download, in a task of its own; one asked for
  // while one runs waits for that one. It waits up to `requestWait` and
  // answers the download's result, or, when the download has not ended by
  // then (or `requestWaiters` requests wait for it already: at once), a
  // `pending` answer saying so; the download goes on, and the windows are
  // told when its list is installed ("membership-updated").
  DownloadMembershipResult DownloadMembershipDB();
  std::string membershipRefreshError() const;

  // ---- status ----
  MemberDBStatusResult GetMemberDBStatus() const;
  MembershipFileStatusResult GetMembershipFileStatus() const;

  // ---- questions asked of the list (members_lookup.cpp) ----
  std::string getVORQFromQSO(const model::QSO& q) const override;
  std::string getVORQForCallSegment(std::string_view call, std::string_view number) const override;
  std::string vorqFromQSOIn(const membership::MemberDB* db, const model::QSO& q) const override;
  std::string vorqForCallSegmentIn(const membership::MemberDB* db, std::string_view call,
                                   std::string_view number) const override;
  // `limit` (0 for none) bounds the records answered; `total` still counts
  // every match and `capped` tells that more matched.
  MemberSearchResult SearchMembers(std::string_view query, bool exact, std::size_t limit = 0) const;
  MemberLookupResult LookupMemberByCallAsOf(std::string_view call,
                                            std::optional<membership::Date> date) const override;
  MemberLookupResult LookupMemberByVORQAsOf(std::string_view text, std::optional<membership::Date> date) const;
  OperatorInfoResult GetOperatorInfo() const override;

  // ---- the core's and the log's member numbers ----
  std::string memberNumberFor(const std::string& call) const override;
  std::optional<std::string> uniqueMemberNumberForCall(const std::string& call) const override;
  std::string memberNumberOfContact(const model::QSO& q) const override { return getVORQFromQSO(q); }

 private:
  struct Installed {
    membership::MemberDBPtr db;
    std::string message;
    membership::MemberDBChanges changes;
    bool hadPriorData = false;
  };
  // Downloads to `path`, installs the list, records the time, tells the
  // windows ("membership-updated").
  util::Result<Installed> downloadAndInstall(const std::string& path);
  DownloadMembershipResult downloadNow();
  membership::MemberDBPtr getOldDBForComparison(const std::string& path) const;
  void setLastDownloaded(std::string value, bool onlyWhenEmpty);
  std::string lastDownloaded() const;

  MembersEnv env_;
  std::stop_source stop_;
  membership::Downloader downloader_;
  util::SingleFlight<DownloadMembershipResult> download_;

  // memberMu: a leaf, held only to swap or copy the reference.
  mutable util::SharedMutex memberMu_;
  membership::MemberDBPtr memberDB_ GUARDED_BY(memberMu_);
  util::QuitSignal ready_;
  std::atomic<std::shared_ptr<const std::string>> refreshErr_;
};

// The member list's answers as window records.
MemberInfo memberToMemberInfo(const membership::Member& m);
MemberInfo memberInfoAsOf(const membership::Member& m, std::optional<membership::Date> date);
// "J", "H", "D" or empty: the level the member held on the date.
std::string getVORQSuffix(const membership::Member& m, membership::Date date);
bool memberMatchesAllWords(const membership::Member& m, const std::vector<std::string>& words);
bool memberExactMatchAnyField(const membership::Member& m, const std::vector<std::string>& words);
bool otherCallsExactMatch(std::string_view otherCalls, std::string_view word);

}  // namespace vorq::app
