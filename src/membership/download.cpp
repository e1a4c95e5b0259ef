/*
 * Downloads the member list, refuses copies that look partial, and stores an accepted one as the
 * cache file. DownloadAndConvertToCache lets one caller at a time do the work, while callers for
 * the same path wait for its Flight and take its result. The working caller goes through the retry
 * loop, where each attempt fetches the text and passes it to parseAndValidate, and saves only
 * after an attempt succeeds. CheckForUpdate and GetFileStatus examine the cache file without
 * changing it and take no part in this locking.
 */
#include "membership/download.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "fetch/http_date.hpp"
#include "logger/logger.hpp"
#include "membership/cache.hpp"
#include "util/fileio.hpp"
#include "util/number.hpp"
#include "util/syserr.hpp"
#include "util/task.hpp"

namespace vorq::membership {

// One download in progress and, once done, its outcome.
struct Downloader::Flight {
  // The path is set before other threads can see the flight. `done` and `result` are written and
  // read under flightMu_.
  std::string path;
  bool done = false;
  util::Result<MemberDBPtr> result = util::fail("download did not finish");
};

namespace {

util::SysTime fromTimespec(const timespec& ts) {
  return util::SysTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

util::Error priorError(std::size_t got, std::size_t prior) {
  return util::Error(
      fmt::format("download truncated: got {} members, prior DB had {} (membership only grows)", got, prior));
}

}  // namespace

util::Result<MemberDBPtr> parseAndValidate(std::string_view data, std::int64_t contentLength, std::size_t priorCount) {
  // A length of zero or less means that none was advertised, and the check is skipped. With 8000
  // advertised and 5000 received, the list is refused before it is parsed.
  if (contentLength > 0 && static_cast<std::int64_t>(data.size()) != contentLength) {
    return util::fail(
        fmt::format("download truncated: got {} bytes, Content-Length advertised {}", data.size(), contentLength));
  }
  auto db = ParseText(data);
  if (!db) return std::unexpected(db.error().wrap("failed to parse membership data"));
  const std::size_t count = (*db)->Count();
  if (count < kMinMembers) {
    return util::fail(fmt::format("membership data too small ({} members), likely incomplete", count));
  }
  // An equal count passes, so downloading an unchanged list again is accepted.
  if (priorCount > 0 && count < priorCount) return std::unexpected(priorError(count, priorCount));
  std::int64_t highest = 0;
  for (const Member& m : (*db)->Members) {
    // A number that does not parse is passed over. If none parses, `highest` stays 0 and the
    // sequence check below does not run.
    if (auto n = util::ParseInt64(m.VORQNr); n && *n > highest) highest = *n;
  }
  // Numbers are given out in sequence and members stay listed, so a list
  // missing more than 5% of the numbers up to the highest is partial.
  constexpr int kTolerancePercent = 5;
  // Multiplying both sides avoids a division and its rounding, and 128 bits keep a very large
  // number from overflowing. With a highest number of 30000, 28500 members pass (2850000 on both
  // sides) and 28499 fail.
  if (highest > 0 && static_cast<__int128>(count) * 100 < static_cast<__int128>(highest) * (100 - kTolerancePercent)) {
    return util::fail(fmt::format(
        "sequential integrity check failed: highest VORQ# {} but only {} members parsed (gap exceeds {}% "
        "tolerance \u2014 file is partial or corrupt)",
        highest, count, kTolerancePercent));
  }
  return db;
}

std::int64_t ageInDays(std::chrono::system_clock::time_point modTime, std::chrono::system_clock::time_point now) {
  const double hours = std::chrono::duration<double, std::ratio<3600>>(now - modTime).count();
  // 47 hours count as 1 day. A modification time 30 hours ahead of `now` gives -1, since the cut
  // is toward zero.
  return static_cast<std::int64_t>(hours / 24);
}

util::Result<FileStatus> GetFileStatus(const std::string& path, std::int64_t staleDays) {
  FileStatus st;
  st.filePath = path;
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    // The defaults of FileStatus already describe a missing file: not existing, age -1, stale.
    if (errno == ENOENT) return st;
    return std::unexpected(util::SysError("stat", path, errno));
  }
  const auto mod = std::chrono::time_point_cast<std::chrono::system_clock::duration>(fromTimespec(info.st_mtim));
  st.exists = true;
  st.modTime = util::FormatLocalDateTime(mod);
  st.size = static_cast<std::int64_t>(info.st_size);
  st.ageDays = ageInDays(mod, std::chrono::system_clock::now());
  // With a limit of 7, a file turns stale at exactly seven full days; at 6 days and 23 hours it is
  // not yet stale.
  st.isStale = st.ageDays >= staleDays;
  return st;
}

Downloader::Downloader() : Downloader(Options{}) {}

Downloader::Downloader(Options options) : options_(std::move(options)) {
  if (!options_.sleep) {
    // The token is captured by copy, so the function does not refer back to this object. A sleep
    // function given in the options is kept.
    options_.sleep = [stop = options_.stop](std::chrono::milliseconds d) { util::SleepUnlessStopped(stop, d); };
  }
}

void Downloader::SetUserAgent(std::string userAgent) {
  std::lock_guard lock(uaMu_);
  userAgent_ = std::move(userAgent);
}

fetch::Request Downloader::request() const {
  fetch::Request req{.url = memberListURL(), .timeout = options_.timeout, .maxBody = options_.maxBytes};
  // The User-Agent is copied under the lock because SetUserAgent may run on another thread. The
  // options need no lock, as they do not change after construction.
  std::lock_guard lock(uaMu_);
  req.userAgent = userAgent_;
  return req;
}

util::Result<fetch::Response> Downloader::fetchMembership(const std::string& cachePath) const {
  const std::filesystem::path dir = std::filesystem::path(cachePath).parent_path();
  // A bare file name has an empty parent path and needs no folder. Making the folder before the
  // request means that a failure here costs no download.
  if (!dir.empty()) {
    // The cache's folder is the program's own (in the data folder).
    if (auto made = util::MakeOwnFolder(dir, 0700); !made) return util::fail(made.error().wrap("failed to create directory"));
  }
  fetch::Request req = request();
  // A list that broke off is judged below, by its length or its parse.
  req.keepPartialBody = true;
  auto resp = fetch::Get(fetch::Context{.stop = options_.stop}, req);
  if (!resp) return std::unexpected(resp.error().wrap("failed to download membership data"));
  // Other success codes such as 204 or 206 are refused too, since they do not carry the whole
  // list.
  if (resp->status != 200) return util::fail("download failed with status: " + resp->statusText);
  return resp;
}

util::Result<MemberDBPtr> Downloader::downloadAndValidateOnce(const std::string& cachePath,
                                                              std::size_t priorCount) const {
  auto resp = fetchMembership(cachePath);
  if (!resp) return std::unexpected(resp.error());
  // A body that broke off short of its advertised length is judged by the
  // length check; one without a length that broke off is a failed read.
  if (!resp->incomplete.empty() && resp->contentLength <= 0) {
    // parseAndValidate could not notice this break, because it skips the length check when no
    // length is known.
    return util::fail("failed to read membership data: " + resp->incomplete);
  }
  return parseAndValidate(resp->body, resp->contentLength, priorCount);
}

util::Result<MemberDBPtr> Downloader::retryDownload(const std::string& cachePath, std::size_t priorCount) const {
  // Two pauses make three attempts, and an empty list of pauses still makes one.
  const std::size_t attempts = options_.retryDelays.size() + 1;
  util::Error last;
  for (std::size_t n = 1; n <= attempts; ++n) {
    auto db = downloadAndValidateOnce(cachePath, priorCount);
    if (db) {
      if (n > 1) logger::Printf("membership download: succeeded on attempt {}/{}", n, attempts);
      return db;
    }
    last = db.error();
    logger::Printf("membership download: attempt {}/{} failed: {}", n, attempts, last.message());
    // The pause after attempt n is entry n - 1, and the last attempt has none, which keeps the
    // index in range. A requested stop skips the pause, and the attempts still to come run with
    // the same stop token.
    if (n < attempts && !options_.stop.stop_requested()) options_.sleep(options_.retryDelays[n - 1]);
  }
  // Only the last attempt's error reaches the caller; the earlier ones are in the log.
  return std::unexpected(last.wrap(fmt::format("after {} attempts", attempts)));
}

util::Result<MemberDBPtr> Downloader::downloadAndSave(const std::string& cachePath, std::size_t priorCount) const {
  auto db = retryDownload(cachePath, priorCount);
  if (!db) return db;
  // Written through a temporary file of its own and renamed over the cache:
  // the old cache stays whole until the new one is complete.
  if (auto st = (*db)->SaveMemberCache(cachePath); !st) {
    // A list that passed all checks is still reported as a failure when it cannot be saved, so
    // success means that the cache file holds it.
    return std::unexpected(st.error().wrap("failed to save membership data"));
  }
  return db;
}

util::Result<MemberDBPtr> Downloader::DownloadAndConvertToCache(const std::string& cachePath,
                                                                std::size_t priorCount) {
  std::unique_lock lock(flightMu_);
  // This is a loop because another waiter may have started a new flight between the wake-up and
  // this thread getting the lock; the path must then be compared again.
  while (flight_) {
    if (flight_->path == cachePath) {
      // The copied pointer keeps the flight alive after its owner has cleared flight_. The wait is
      // on this flight's own `done`, since flight_ may already point to a later download.
      const std::shared_ptr<Flight> shared = flight_;
      flightDone_.wait(lock, [&] { return shared->done; });
      util::Result<MemberDBPtr> result = shared->result;
      lock.unlock();
      // The shared list was checked against the other caller's prior count.
      if (result && priorCount > 0 && (*result)->Count() < priorCount) {
        return std::unexpected(priorError((*result)->Count(), priorCount));
      }
      return result;
    }
    flightDone_.wait(lock, [&] { return flight_ == nullptr; });
  }
  const auto mine = std::make_shared<Flight>();
  mine->path = cachePath;
  // From here on other callers find this flight. The lock is released before the network work, so
  // that they can join or queue meanwhile.
  flight_ = mine;
  lock.unlock();

  util::Result<MemberDBPtr> result = util::fail("download did not finish");
  // An exception becomes a failed result, because leaving here would skip the steps below: flight_
  // would stay set and the waiters would not be woken.
  try {
    result = downloadAndSave(cachePath, priorCount);
  } catch (const std::exception& e) {
    result = util::fail(std::string("membership download: ") + e.what());
  }

  lock.lock();
  // The result is stored before `done` is set, and both under the lock, so a waiter that sees
  // `done` finds the final result. All waiters are notified because some wait for this flight and
  // others for flight_ to become empty.
  mine->result = result;
  mine->done = true;
  flight_.reset();
  flightDone_.notify_all();
  return result;
}

util::Result<UpdateCheckResult> Downloader::CheckForUpdate(const std::string& cachePath) const {
  UpdateCheckResult r;
  r.localPath = cachePath;
  struct stat info{};
  if (::stat(cachePath.c_str(), &info) == 0) {
    r.localExists = true;
    r.localModTime = fromTimespec(info.st_mtim);
  } else if (errno == ENOENT) {
    // With no cache file any list is news, and this stays true even if the server then gives no
    // usable answer.
    r.updateAvailable = true;
  } else {
    return std::unexpected(util::SysError("stat", cachePath, errno).wrap("failed to stat local file"));
  }

  const fetch::Context ctx{.stop = options_.stop};
  auto resp = fetch::Head(ctx, request());
  if (resp && (resp->status == 405 || resp->status == 501)) {
    // A site that refuses HEAD is asked with a GET, conditional on the cache's
    // time, so that an unchanged list costs a 304 and no body.
    fetch::Request get = request();
    if (r.localExists) get.headers.emplace_back("If-Modified-Since", fetch::FormatHTTPDate(*r.localModTime));
    resp = fetch::Get(ctx, get);
    // A 304 counts only if a local time was sent with the request. updateAvailable is still false
    // at this point, which is the right answer for an unchanged list.
    if (resp && resp->status == 304 && r.localExists) {
      if (auto lastModified = resp->header("Last-Modified")) r.serverModTime = fetch::ParseHTTPDate(*lastModified);
      return r;
    }
  }
  if (!resp) {
    // A server failure is returned as a value with `error` set, so the caller still gets what was
    // learned about the local file.
    r.error = "failed to check server: " + resp.error().message();
    return r;
  }
  if (resp->status != 200) {
    r.error = "server returned status: " + resp->statusText;
    return r;
  }
  if (auto lastModified = resp->header("Last-Modified")) r.serverModTime = fetch::ParseHTTPDate(*lastModified);
  if (resp->contentLength > 0) r.serverSize = resp->contentLength;
  // Only a strictly later server time is an update; equal times or no readable Last-Modified are
  // not. Without a local file the value set earlier is kept.
  if (r.localExists) r.updateAvailable = r.serverModTime && *r.serverModTime > *r.localModTime;
  return r;
}

}  // namespace vorq::membership
