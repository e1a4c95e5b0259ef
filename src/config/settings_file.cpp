/*
 * Loads and saves the operator's settings as JSON and looks after their timestamped backups.
 * Loading lays the file over the defaults, brings older keys and values up to the current form,
 * then normalizes and validates, all in memory. Saving copies the file on disk to a backup before
 * it replaces that file, and each new backup triggers a pruning pass. Backup names carry the time
 * in local time, and that name, not the file's own date, decides order and age. The code that
 * writes the names and the code that reads them must therefore change together.
 */
#include "config/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/fmt_text.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/timefmt.hpp"

namespace vorq::config {

namespace fs = std::filesystem;

namespace {

// This many of the newest backups stay whatever their age; thinning starts after them.
constexpr std::size_t kKeepNewest = 20;

util::Error sysError(std::string_view op, const fs::path& path, int err) {
  return util::SysError(op, path.string(), err);
}

// The settings' folder and its backups' are the operator's own and private:
// one that another user made or can write is refused before anything in it
// is read or written.
util::Status makeDirs(const fs::path& dir) {
  // A bare file name has no parent path, so there is no folder to make.
  if (dir.empty()) return {};
  return util::MakeOwnFolder(dir, 0700);
}

// The settings and their backups are for the operator's eyes alone.
constexpr mode_t kPrivateFile = 0600;

// localtime_r fills a struct owned by the caller, where plain localtime hands out a shared static
// one.
std::tm localTm(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Gives a form such as 20261214-093005, which parseStamp reads back by fixed positions.
std::string stamp(Clock::time_point t) {
  const std::tm tm = localTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The legacy keys Load still reads.
struct LegacyRadioFields {
  std::string radioModel;
  std::string radioPort;
  std::int64_t radioBaud = 0;
  std::string radioCIVAddr;
  std::int64_t radioPollMs = 0;
  bool radioAutoConnect = false;
  bool radioDTR = false;
  bool radioRTS = false;
};
// Boost.Describe sees just the members listed here, so a new field must be added to this list as
// well.
BOOST_DESCRIBE_STRUCT(LegacyRadioFields, (),
                      (radioModel, radioPort, radioBaud, radioCIVAddr, radioPollMs, radioAutoConnect, radioDTR,
                       radioRTS))

struct LegacyActiveSprint {
  std::string sprintType;
  std::string startUtc;
};
BOOST_DESCRIBE_STRUCT(LegacyActiveSprint, (), (sprintType, startUtc))

struct LegacySprintFields {
  std::vector<std::string> sprintParticipations;
  LegacyActiveSprint activeSprint;
};
BOOST_DESCRIBE_STRUCT(LegacySprintFields, (), (sprintParticipations, activeSprint))

// The joined sprint of the older sprint model, or empty.
std::string legacySprintKey(const boost::json::value& file) {
  LegacySprintFields old;
  if (!util::json::overlay(old, file)) return {};
  // The first participation wins over the active sprint, which is looked at only when the list is
  // empty.
  if (!old.sprintParticipations.empty()) return old.sprintParticipations.front();
  if (old.activeSprint.sprintType.empty() || old.activeSprint.startUtc.empty()) return {};
  // Year and month as the text states them, in its own zone. Year 1 is the
  // zero time of the older writer, meaning not set; the parse below covers
  // the years 1678 to 2261, far beyond any sprint.
  const auto& s = old.activeSprint.startUtc;
  // Seven characters are enough for "YYYY-MM", so both substr calls below stay in range.
  if (s.size() < 7 || !std::isdigit(static_cast<unsigned char>(s[0]))) return {};
  const int year = std::atoi(s.substr(0, 4).c_str());
  const int month = std::atoi(s.substr(5, 2).c_str());
  if (year < 1678 || year > 2261 || !util::ParseRFC3339(s)) return {};
  // A type of "X" that starts at 2026-03-07T00:00:00Z gives "X-2026-03".
  return fmt::format("{}-{:04d}-{:02d}", old.activeSprint.sprintType, year, month);
}

// Turns the flat radio keys into one serial profile and makes it the active one. Without a stored
// model cfg stays untouched. Load calls this only when there are no profiles, because the last
// line replaces the whole list.
void migrateLegacyRadio(Config& cfg, const boost::json::value& file) {
  LegacyRadioFields old;
  if (!util::json::overlay(old, file) || old.radioModel.empty()) return;
  RadioConfig rc;
  rc.id = NewID();
  rc.name = old.radioModel;
  rc.model = old.radioModel;
  rc.transportType = "serial";
  rc.port = old.radioPort;
  rc.baud = old.radioBaud;
  rc.civAddr = old.radioCIVAddr;
  rc.dtr = old.radioDTR;
  rc.rts = old.radioRTS;
  rc.pollMs = old.radioPollMs;
  rc.autoConnect = old.radioAutoConnect;
  // The id has to be copied before rc is moved into the list below.
  cfg.activeRadioConfig = rc.id;
  cfg.radioConfigs = std::vector<RadioConfig>{std::move(rc)};
}

// Tells a key that is present with null from one that is absent; both would look alike once
// overlaid.
bool isNullKey(const boost::json::value& file, std::string_view key) {
  if (!file.is_object()) return false;
  const auto* v = util::json::findKey(file.get_object(), key);
  return v != nullptr && v->is_null();
}

// Reads a backup name's stamp ("20261214-093005") as local time.
std::optional<Clock::time_point> parseStamp(std::string_view digits) {
  // The caller must pass eight digits, a dash and six digits, as the pattern in FindBackups
  // ensures, because stoi throws on other text. tm counts years from 1900 and months from 0, so
  // 2026 is stored as 126 and December as 11.
  std::tm tm{};
  auto num = [&](std::size_t pos, std::size_t len) { return std::stoi(std::string(digits.substr(pos, len))); };
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  // -1 leaves it to mktime to work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  // mktime rewrites tm in place, so the requested fields are kept for comparison.
  const std::tm want = tm;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves days that do not exist (31 April) into the next month:
  // such a stamp does not read.
  if (tm.tm_year != want.tm_year || tm.tm_mon != want.tm_mon || tm.tm_mday != want.tm_mday ||
      tm.tm_hour != want.tm_hour || tm.tm_min != want.tm_min || want.tm_sec > 59) {
    return std::nullopt;
  }
  return Clock::from_time_t(t);
}

}  // namespace

// A missing file counts as a new install and yields the defaults. Any other read error, bad JSON
// or a failed overlay is returned, so the caller doesn't take damaged settings for an empty start.
// The result is not written back here.
util::Result<Config> Load(const fs::path& path) {
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return DefaultConfig();
    return std::unexpected(sysError("open", path, bytes.error()));
  }
  auto file = util::json::parse(*bytes);
  if (!file) return std::unexpected(file.error());

  Config cfg = DefaultConfig();
  // A file without the key predates the zoom reset and still needs it.
  cfg.dpiNativeMigrated = false;
  if (auto st = util::json::overlay(cfg, *file); !st) return std::unexpected(st.error());

  cfg._comment = DefaultComment();
  if (cfg.leLoggingMode == "contest") cfg.leLoggingMode = "compact";
  if (auto it = cfg.windows.find("logentry-contest"); it != cfg.windows.end()) {
    // A compact geometry that is already stored wins; the old entry is removed either way.
    if (!cfg.windows.contains("logentry-compact")) cfg.windows["logentry-compact"] = it->second;
    cfg.windows.erase("logentry-contest");
  }
  // The old event code "ZAD" is now "VQP": rename it in place and keep each
  // code once, at its first position, so a list that held both stays whole.
  if (cfg.eventPreferences && std::ranges::find(*cfg.eventPreferences, "ZAD") != cfg.eventPreferences->end()) {
    // With ZAD, A, VQP in the list, ZAD becomes VQP in first place and the later VQP is dropped,
    // leaving VQP, A.
    std::vector<std::string> prefs;
    for (const auto& entry : *cfg.eventPreferences) {
      std::string code = entry == "ZAD" ? "VQP" : entry;
      if (std::ranges::find(prefs, code) == prefs.end()) prefs.push_back(std::move(code));
    }
    cfg.eventPreferences = std::move(prefs);
  }
  if (cfg.currentSprintKey.empty()) cfg.currentSprintKey = legacySprintKey(*file);
  // An explicit null empties the map, and the next line then fills in the default columns.
  if (isNullKey(*file, "columnVisibility")) cfg.columnVisibility.clear();
  // try_emplace adds the columns that the file lacks and leaves the operator's own choices alone.
  for (const auto& [name, shown] : DefaultColumns()) cfg.columnVisibility.try_emplace(name, shown);
  if (cfg.windows.empty()) {
    WindowGeometry main{0, 0, 1200, 800, 0};
    // Both older size values must be positive; 1500 by 0 falls back to 1200 by 800.
    if (cfg.defaultWindowWidth > 0 && cfg.defaultWindowHeight > 0) {
      main.width = cfg.defaultWindowWidth;
      main.height = cfg.defaultWindowHeight;
    }
    cfg.windows["main"] = main;
  }
  // Hands the former global zoom to the windows that have none of their own, then clears it so
  // that it isn't applied twice.
  if (cfg.cssZoom > 0 && cfg.cssZoom != 1) {
    for (auto& [type, g] : cfg.windows) {
      if (g.cssZoom == 0) g.cssZoom = cfg.cssZoom;
    }
    cfg.cssZoom = 0;
  }
  // Must follow the step above. In a file that predates the reset, a global zoom of 1.25 is first
  // spread and then wiped here; in the reverse order it would survive. Once the flag is saved,
  // later loads keep their zooms.
  if (!cfg.dpiNativeMigrated) {
    for (auto& [type, g] : cfg.windows) g.cssZoom = 0;
    cfg.decorationCalibrated = false;
    cfg.dpiNativeMigrated = true;
  }
  if (cfg.RadioProfiles().empty()) migrateLegacyRadio(cfg, *file);
  if (cfg.radioConfigs) {
    for (auto& rc : *cfg.radioConfigs) {
      if (rc.flexSlice == "active") rc.flexSlice = "tx";
    }
  }
  cfg.skimmerConfig.Normalize();
  // Runs last so that values brought in by the migrations, such as the older window size, are
  // checked too.
  cfg.Validate();
  return cfg;
}

std::string Encode(const Config& cfg) { return util::json::write(cfg, {.indent = 2}); }

// The order matters: the folder must exist, a refusal must come before anything is rotated, and
// the backup must be taken while the old contents are still on disk. A failed rotation is only
// logged, so trouble with backups doesn't stop the operator from saving.
util::Status Save(const fs::path& path, const Config& cfg, const LogFn& log, Clock::time_point now) {
  if (auto st = makeDirs(path.parent_path()); !st) return st;
  // An empty callsign may not overwrite a stored one. If the old file can't be read or parsed
  // there is nothing to compare with, and the save goes on.
  if (cfg.myCallsign.empty()) {
    if (auto bytes = util::ReadFileBytes(path)) {
      if (auto stored = util::json::read<Config>(*bytes); stored && !stored->myCallsign.empty()) {
        return util::fail(fmt::format("{} {} from {}", kRefuseClearCallsign.text, util::Quote(stored->myCallsign),
                                      path.string()),
                          &kRefuseClearCallsign);
      }
    }
  }
  const std::string data = Encode(cfg);
  if (auto st = RotateBackups(path, now); !st && log) {
    log(fmt::format("settings backup rotation failed for {}: {}", path.string(), st.error().message()));
  }

  return util::WriteFileAtomic(path, data, kPrivateFile, /*sync=*/true, util::WritePlace::kOwn);
}

// The first backup in a second has no number, as in name.20261214-093005.bak; the next one ends in
// -2.bak.
std::string BackupName(std::string_view settingsName, Clock::time_point t, int collision) {
  if (collision <= 1) return fmt::format("{}.{}.bak", settingsName, stamp(t));
  return fmt::format("{}.{}-{}.bak", settingsName, stamp(t), collision);
}

// Copies the current file byte for byte, even if it isn't valid JSON. With no settings file yet
// there is nothing to back up, which counts as success.
util::Status RotateBackups(const fs::path& path, Clock::time_point now) {
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return {};
    return std::unexpected(sysError("open", path, bytes.error()));
  }
  const fs::path dir = path.parent_path() / kBackupDirName;
  if (auto st = makeDirs(dir); !st) return st;
  const std::string name = path.filename().string();
  fs::path target;
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = dir / BackupName(name, now, n);
    struct stat sb {};
    // lstat doesn't follow links, so even a dangling link counts as a taken name. Only ENOENT
    // marks a name as free; other errors move on to the next number.
    if (::lstat(candidate.c_str(), &sb) != 0 && errno == ENOENT) {
      target = std::move(candidate);
      break;
    }
  }
  if (target.empty()) {
    return util::fail(fmt::format("rotateBackups: {} collisions in one second for {}", 1000, util::Quote(path.string())));
  }
  if (auto st = util::WriteFileAtomic(target, *bytes, kPrivateFile, /*sync=*/false, util::WritePlace::kOwn); !st) return st;
  // Pruning after the write lets the new backup count among the newest.
  PruneBackups(path, now);
  return {};
}

// Thins out older backups: one per hour up to 48 hours, one per day up to 30 days, one per week up
// to 84 days, and none beyond that. A set of 20 or fewer is left alone, however old it is.
void PruneBackups(const fs::path& path, Clock::time_point now) {
  const auto backups = FindBackups(path);
  if (backups.size() <= kKeepNewest) return;
  auto keys = [](Clock::time_point ts) {
    const std::tm tm = localTm(ts);
    char hour[32], day[32], week[32];
    std::strftime(hour, sizeof hour, "h:%Y-%m-%d-%H", &tm);
    std::strftime(day, sizeof day, "d:%Y-%m-%d", &tm);
    // %G is the year that belongs to ISO week %V. 1 January 2027 falls in week 53 of 2026, so
    // pairing %V with %Y would give a wrong key.
    std::strftime(week, sizeof week, "w:%G-%V", &tm);
    return std::array<std::string, 3>{hour, day, week};
  };
  std::set<std::string> taken;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const auto k = keys(backups[i].ts);
    if (i < kKeepNewest) {
      // The newest backups claim their hour, day and week, so an older one from a period they
      // cover is not kept as well.
      taken.insert(k.begin(), k.end());
      continue;
    }
    const auto age = now - backups[i].ts;
    using std::chrono::hours;
    std::string key;
    if (age <= hours(48)) {
      key = k[0];
    } else if (age <= hours(24 * 30)) {
      key = k[1];
    } else if (age > hours(24 * 84)) {
      ::unlink(backups[i].path.c_str());
      continue;
    } else {
      key = k[2];
    }
    // The list runs from newest to oldest, so the newest backup of an unclaimed period stays. Of
    // 10:50, 10:20 and 10:05 in one such hour, just 10:50 is left.
    if (!taken.insert(key).second) ::unlink(backups[i].path.c_str());
  }
}

// Searches the backup folder and the settings' own folder, skipping one that can't be opened.
// Names whose stamp is not a real local time are passed over, so pruning doesn't touch them.
std::vector<BackupFile> FindBackups(const fs::path& path) {
  static const RE2 kPattern(R"(\.(\d{8}-\d{6})(?:-(\d+))?\.bak$)");
  const std::string prefix = path.filename().string() + ".";
  const fs::path dirs[] = {path.parent_path() / kBackupDirName,
                           path.has_parent_path() ? path.parent_path() : fs::path(".")};
  std::vector<BackupFile> out;
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!name.starts_with(prefix)) continue;
      std::string ts, suffix;
      if (!RE2::PartialMatch(name, kPattern, &ts, &suffix)) continue;
      auto when = parseStamp(ts);
      if (!when) continue;
      int n = 0;
      if (!suffix.empty()) {
        try {
          // The pattern admits digits only, so stoi throws just for a number too large for int;
          // that file is skipped.
          n = std::stoi(suffix);
        } catch (...) {
          continue;
        }
      }
      out.push_back({dir / name, *when, n});
    }
  }
  // Newest first, which PruneBackups relies on. Within one second the higher number is the later
  // backup, and a name without a number counts as 0 and comes last. The path settles remaining
  // ties, so the order doesn't depend on how the folder was read.
  std::ranges::sort(out, [](const BackupFile& a, const BackupFile& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    if (a.suffix != b.suffix) return a.suffix > b.suffix;
    return a.path.native() < b.path.native();
  });
  return out;
}

std::vector<std::string> ListTimestampedBackups(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& b : FindBackups(path)) out.push_back(b.path.string());
  return out;
}

}  // namespace vorq::config
