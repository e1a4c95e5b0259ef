/*
 * Names, creates, lists, measures and deletes session folders. The folder name carries the start
 * time and the log's identity: FormatStamp and LogSuffix produce its two parts, and
 * ParseSessionName and ParseStamp read them back. Names passed in by a caller go through
 * ResolveSessionPath before they are joined to the sessions folder, while names found by
 * SubFolders are joined directly. Nothing is cached between calls, so each answer reflects the
 * disk at that moment, and the listing and bulk operations pass over folders they cannot handle
 * instead of failing as a whole.
 */
#include "logstore/sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "logstore/files.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;

namespace vorq::logstore {

namespace {

// The flag tells a file that cannot be opened from an empty one, as both return an empty string.
std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// is_directory follows links, so links are ruled out separately. A linked folder is therefore not
// listed, measured or picked for deletion by age.
bool IsDir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}


}  // namespace

std::vector<std::string> SubFolders(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw on a file system error. A folder that cannot be opened skips
  // the loop, and an error part way ends it with the names found so far.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (IsDir(*it)) out.push_back(it->path().filename().string());
  }
  // Directory iteration has no defined order. Sorting by name puts stamped folders oldest first,
  // which the replay relies on.
  std::sort(out.begin(), out.end());
  return out;
}

std::string SanitizeBasename(const std::string& path) {
  std::string base = BaseOf(path);
  // Only the last extension goes, so "log.2026.adi" keeps "log.2026". A base name of ".adi"
  // becomes empty.
  auto dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  for (auto& ch : base) {
    // isalnum needs a non-negative value, hence the cast, and the 0x80 test keeps a locale from
    // letting other letters through. A "~" is replaced too, so the only one in a suffix is the one
    // LogSuffix puts before the hash.
    auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '-') ch = '_';
  }
  return base;
}

std::string NormalizeLogPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // A relative path is resolved against the current directory, so its identity depends on where
  // the program runs. Links are not resolved: two links to one file count as two logs.
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  // lexically_normal keeps a trailing slash, so "/logs/a/" would differ from "/logs/a" without the
  // trimming. The size test preserves the root "/".
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string LogIdentityHash(const std::string& path) {
  // An empty path gives no hash instead of the hash of an empty string, which matches the empty
  // hash ParseSessionName returns for a "newlog" folder.
  if (path.empty()) return {};
  auto norm = NormalizeLogPath(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(norm.data()), norm.size(), digest);
  // Two digits per byte with leading zeros keep the length at 8. Thirty-two bits can collide, so
  // the replay also compares the path in the metadata.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

std::string LogSuffix(const std::string& path) {
  if (path.empty()) return "newlog";
  return SanitizeBasename(path) + "~" + LogIdentityHash(path);
}

std::string FormatStamp(WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // UTC keeps names in time order across time zone and daylight saving changes.
  gmtime_r(&tt, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03. Zero padding gives
  // the fixed width that sorting and parsing by position depend on.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::sys_seconds> ParseStamp(std::string_view s) {
  if (s.size() != 19) return std::nullopt;
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd";
  for (std::size_t i = 0; i < 19; ++i) {
    // A 'd' in the shape wants a digit and any other character must match exactly, so num below
    // only meets digits.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  // Refuses dates that fit the shape but not the calendar, such as 2026-02-30, and a leap second
  // written as 60.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
}

std::optional<SessionName> ParseSessionName(std::string_view name) {
  // Asks for at least one character after the "_". The stamp's digits are not checked here;
  // ParseStamp does that for the age query.
  if (name.size() <= 20 || name[19] != '_') return std::nullopt;
  SessionName out;
  out.stamp = std::string(name.substr(0, 19));
  out.display = std::string(name.substr(0, 13)) + ":" + std::string(name.substr(14, 2)) + ":" +
                std::string(name.substr(17, 2));
  std::string_view rest = name.substr(20);
  // Splits at the last "~", so an earlier one stays in the log name.
  auto tilde = rest.rfind('~');
  if (tilde == std::string_view::npos) {
    out.logName = std::string(rest);
  } else {
    out.logName = std::string(rest.substr(0, tilde));
    out.hash = std::string(rest.substr(tilde + 1));
  }
  return out;
}

util::Result<std::string> ResolveSessionPath(const std::string& sessionsDir, const std::string& name) {
  // The name must be a single path element. A separator or ".." could lead out of the sessions
  // folder, joining an absolute path would discard the folder altogether, and a NUL would cut the
  // name short in the system call.
  bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             name.find('\\') != std::string::npos || name.find('\0') != std::string::npos;
  if (bad) return util::fail("invalid session name: " + util::Quote(name));
  return (fs::path(sessionsDir) / name).string();
}

util::Result<std::string> CreateSessionFolder(const std::string& sessionsDir, WallTime start, const std::string& suffix) {
  auto t = std::chrono::floor<std::chrono::seconds>(start);
  // Tries up to 3600 consecutive seconds, so a folder's stamp can run as much as 59 minutes 59
  // seconds ahead of the real start.
  for (int attempt = 0; attempt < 3600; ++attempt, t += std::chrono::seconds(1)) {
    std::string name = FormatStamp(t) + "_" + suffix;
    std::string path = (fs::path(sessionsDir) / name).string();
    // Only in the program's own sessions folder (see Journal).
    auto made = util::MakeNewFolder(path, 0700, util::WritePlace::kOwn);
    if (made) return path;
    // Only a taken name is worth another try; any other error is returned at once.
    if (!made.error().is(util::kNameTaken)) return std::unexpected(made.error());
  }
  return util::fail(fmt::format("mkdir {}: no free session name", sessionsDir));
}

util::Result<std::string> ReadSessionMetadata(const std::string& sessionFolder) {
  bool ok = false;
  std::string text = ReadWhole((fs::path(sessionFolder) / kMetadataFile).string(), ok);
  if (!ok) return util::fail("journal: cannot read " + std::string(kMetadataFile));
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return util::fail("journal: malformed " + std::string(kMetadataFile));
  // Keys are matched as the JSON codec matches them.
  const auto* path = util::json::findKey(v.as_object(), "originalPath");
  // A valid object without the key succeeds with an empty path, which callers can tell from
  // unreadable or malformed metadata.
  if (!path) return std::string();
  if (!path->is_string()) return util::fail("journal: malformed " + std::string(kMetadataFile));
  return std::string(path->as_string());
}

util::Status WriteSessionMetadata(const std::string& sessionFolder, const std::string& originalPath) {
  boost::json::object obj;
  obj["originalPath"] = originalPath;
  auto text = boost::json::serialize(obj);
  std::string path = (fs::path(sessionFolder) / kMetadataFile).string();
  return util::WriteFileAtomic(path, text, 0600, /*sync=*/false, util::WritePlace::kOwn);
}

util::Result<std::int64_t> CountADIFRecords(const std::string& path) {
  bool ok = false;
  std::string text = ReadWhole(path, ok);
  // A stream need not set errno, so 0 is reported as a missing file.
  if (!ok) return util::fail(fmt::format("open {}: {}", path, ErrnoText(errno ? errno : ENOENT)));
  std::int64_t n = 0;
  std::string_view sv(text);
  for (auto pos = sv.find("<EOR>"); pos != std::string_view::npos; pos = sv.find("<EOR>", pos + 5)) ++n;
  return n;
}

util::Result<std::vector<SessionInfo>> ListSessions(const std::string& sessionsDir) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  std::vector<SessionInfo> out;
  for (const auto& name : SubFolders(sessionsDir)) {
    auto parsed = ParseSessionName(name);
    if (!parsed) continue;
    fs::path folder = fs::path(sessionsDir) / name;
    auto count = CountADIFRecords((folder / kSnapshotFile).string());
    // A folder whose snapshot cannot be opened is left out, even when it has a journal.
    if (!count) continue;
    struct stat st{};
    bool hasJournal = ::stat((folder / kJournalFile).c_str(), &st) == 0;
    out.push_back(SessionInfo{name, parsed->logName, parsed->display, *count, hasJournal});
  }
  // The stamp leads the name, so descending names put the newest session first.
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.dirName > b.dirName; });
  return out;
}

util::Status DeleteSession(const std::string& sessionsDir, const std::string& name) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  auto path = ResolveSessionPath(sessionsDir, name);
  if (!path) return util::fail(path.error());
  std::error_code ec;
  // remove_all reports no error for a path that does not exist, so deleting an absent session
  // succeeds.
  fs::remove_all(*path, ec);
  if (ec) return util::fail(fmt::format("remove {}: {}", *path, ec.message()));
  return {};
}

util::Result<int> DeleteSessions(const std::string& sessionsDir, const std::vector<std::string>& names) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  int removed = 0;
  for (const auto& name : names) {
    auto path = ResolveSessionPath(sessionsDir, name);
    // An invalid name is skipped without stopping the rest.
    if (!path) continue;
    // Only a session that was there and is gone counts: a missing name
    // removes nothing.
    std::error_code ec;
    const auto gone = fs::remove_all(*path, ec);
    if (!ec && gone > 0) ++removed;
  }
  return removed;
}

util::Status DeleteAllSessions(const std::string& sessionsDir) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  // Takes each real subfolder whatever its name, stamped or not. Loose files and links stay, and a
  // folder that cannot be removed does not change the result.
  for (const auto& name : SubFolders(sessionsDir)) {
    std::error_code ec;
    fs::remove_all(fs::path(sessionsDir) / name, ec);
  }
  return {};
}

util::Result<std::vector<std::string>> SessionsOlderThan(const std::string& sessionsDir, std::int64_t days, WallTime now) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  std::vector<std::string> out;
  // The cut-off is reckoned in seconds: the clock's nanoseconds overflow
  // after about 106,000 days, which would put the cut-off in the future and
  // select every session. A stamp has a four-digit year, so no session is
  // older than about 3.7 million days; a larger count selects nothing.
  constexpr std::int64_t kBeyondEveryStamp = 4'000'000;
  // Returning here also keeps the multiplication below in range: under 4,000,000 days it stays
  // below 345,600,000,000 seconds, whereas a count near the 64-bit limit would overflow.
  if (days >= kBeyondEveryStamp) return out;
  const auto cutoff = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(days * 86'400);
  for (const auto& name : SubFolders(sessionsDir)) {
    if (name.size() < 19) continue;
    auto stamp = ParseStamp(std::string_view(name).substr(0, 19));
    // A session exactly at the cut-off stays. With now at 2026-03-20T12:00:00 and 1 day, a stamp
    // of 2026-03-19T12-00-00 is kept and one a second older is selected.
    if (stamp && *stamp < cutoff) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

util::Result<int> DeleteSessionsOlderThan(const std::string& sessionsDir, std::int64_t days, WallTime now) {
  auto names = SessionsOlderThan(sessionsDir, days, now);
  if (!names) return util::fail(names.error());
  int removed = 0;
  for (const auto& name : *names) {
    std::error_code ec;
    fs::remove_all(fs::path(sessionsDir) / name, ec);
    if (!ec) ++removed;
  }
  return removed;
}

util::Result<SessionsStats> GetSessionsStats(const std::string& sessionsDir) {
  if (sessionsDir.empty()) return util::fail(kJournalNotConfigured);
  SessionsStats out{sessionsDir, 0, 0};
  for (const auto& name : SubFolders(sessionsDir)) {
    // Counts each subfolder, including those ListSessions leaves out for their name or snapshot.
    ++out.count;
    std::error_code wec;
    fs::recursive_directory_iterator w(fs::path(sessionsDir) / name, fs::directory_options::skip_permission_denied, wec), wend;
    for (; !wec && w != wend; w.increment(wec)) {
      std::error_code sec;
      if (w->is_directory(sec)) continue;
      auto size = w->file_size(sec);
      // A file whose size cannot be read adds nothing, and the walk goes on; an error in the walk
      // itself ends only this folder's share.
      if (!sec) out.totalSize += static_cast<std::int64_t>(size);
    }
  }
  return out;
}

}  // namespace vorq::logstore
