#pragma once
// The member list from the club web site: the download with its acceptance
// checks and retries, the conversion into the member cache file, the cheap
// HEAD check whether the site holds a newer list, and the age of the cache.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "fetch/fetch.hpp"
#include "membership/membership.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::membership {

inline constexpr std::string_view kClubSiteURL = "https://vorqtelegraph.org";
inline constexpr std::string_view kMemberListPath = "/checker";

// A list with fewer members than this is taken for a cut-off copy.
inline constexpr std::size_t kMinMembers = 1000;

// The largest member list accepted. The list runs to several MiB (some 100
// bytes a member) and grows every year; a larger answer is no member list.
inline constexpr std::size_t kMaxMemberListBytes = std::size_t{64} << 20;

// The answer of CheckForUpdate.
struct UpdateCheckResult {
  std::string localPath;                      // the cache path examined
  bool localExists = false;
  std::optional<util::SysTime> localModTime;  // unset when missing
  std::optional<util::SysTime> serverModTime; // Last-Modified; unset when absent or unreadable
  std::int64_t serverSize = 0;                // Content-Length when positive
  bool updateAvailable = false;
  std::string error;                          // why the server gave no usable answer
};

// The answer of GetFileStatus.
struct FileStatus {
  std::string filePath;
  bool exists = false;
  std::int64_t ageDays = -1;  // whole days since modification, -1 when missing
  bool isStale = true;        // missing, or ageDays at least the limit
  std::string modTime;        // local time, YYYY-MM-DD HH:MM:SS
  std::int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(FileStatus, (), (filePath, exists, ageDays, isStale, modTime, size))
VORQ_JSON_OMIT_EMPTY(FileStatus, "modTime", "size")

// The acceptance checks of a downloaded list, in order: the advertised
// length (when positive) against the bytes received, the parse, at least
// kMinMembers members, no fewer than the list held so far (priorCount, 0
// when none), and no more than 5% of the numbers up to the highest missing.
util::Result<MemberDBPtr> parseAndValidate(std::string_view data, std::int64_t contentLength, std::size_t priorCount);

// Whole days since `modTime` at `now` (hours with fraction / 24, cut toward
// zero).
std::int64_t ageInDays(std::chrono::system_clock::time_point modTime, std::chrono::system_clock::time_point now);

// The state of a file for staleness reports; only a missing file is not an
// error. Ages use the computer's clock.
util::Result<FileStatus> GetFileStatus(const std::string& path, std::int64_t staleDays);

// The client of the member list. One object serves the whole program: at
// most one download runs at a time, and a caller that asks for the same
// cache file while a download runs shares that download's outcome.
class Downloader {
 public:
  struct Options {
    std::string baseURL = std::string(kClubSiteURL);
    std::chrono::milliseconds timeout = std::chrono::seconds(60);  // whole exchange
    std::size_t maxBytes = kMaxMemberListBytes;                     // a longer list fails the download
    // Pauses between the attempts; one more attempt than pauses.
    std::vector<std::chrono::milliseconds> retryDelays = {std::chrono::milliseconds(500), std::chrono::seconds(1)};
    // How a pause is taken (tests record instead of waiting).
    std::function<void(std::chrono::milliseconds)> sleep;
    // Asked to stop (the program's shutdown), a request under way and a
    // pause between attempts end at once and the download fails.
    std::stop_token stop;
  };

  Downloader();
  explicit Downloader(Options options);

  // Replaces the User-Agent of later requests ("VORQLogger" until then).
  void SetUserAgent(std::string userAgent);

  // Whether the site's list is newer than the cache file, by one HEAD
  // request. Fails only when the cache file cannot be examined; the server's
  // silence or refusal is reported in `error`.
  util::Result<UpdateCheckResult> CheckForUpdate(const std::string& cachePath) const;

  // Downloads and checks the list (three attempts), writes it to the cache
  // file, and answers it. A refused or failed download leaves the cache file
  // as it was.
  util::Result<MemberDBPtr> DownloadAndConvertToCache(const std::string& cachePath, std::size_t priorCount);

  std::string memberListURL() const { return options_.baseURL + std::string(kMemberListPath); }

 private:
  struct Flight;

  fetch::Request request() const;
  util::Result<fetch::Response> fetchMembership(const std::string& cachePath) const;
  util::Result<MemberDBPtr> downloadAndValidateOnce(const std::string& cachePath, std::size_t priorCount) const;
  util::Result<MemberDBPtr> retryDownload(const std::string& cachePath, std::size_t priorCount) const;
  util::Result<MemberDBPtr> downloadAndSave(const std::string& cachePath, std::size_t priorCount) const;

  Options options_;
  mutable std::mutex uaMu_;
  std::string userAgent_ = "VORQLogger";

  std::mutex flightMu_;
  std::condition_variable flightDone_;
  std::shared_ptr<Flight> flight_;  // the download running now, if any
};

}  // namespace vorq::membership
