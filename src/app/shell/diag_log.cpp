// The diagnostic log (the program log's file in <data>/logs) and the crash
// log that keeps the report of a run that died.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/shell/diag_log.hpp"
#include "app/core/api.hpp"
#include "app/shell/shell_service.hpp"
#include "logger/logger.hpp"
#include "logger/entries.hpp"
#include "config/config.hpp"
#include "platform/crash.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

// The folder is set even when file logging stays off, so the logger knows it from the start. A
// preview version logs to the file whatever the stored setting says. A file that cannot be opened
// is reported and start-up goes on.
void ShellService::initDiagnosticLogging() {
  std::string dir = diagLogDir();
  if (!dir.empty()) logger::SetLogDir(dir);
  if (diagnosticLoggingSetting() || IsPreviewVersion(kVersion)) {
    if (auto st = logger::EnableFileLogging(); !st) {
      logger::Printf("Diagnostic logging: could not open log file: {}", st.error().message());
      return;
    }
    logDiagBanner("startup");
  }
}

// An unknown data folder gives an empty string; joining it would give the relative path "logs",
// which depends on the working directory.
std::string ShellService::diagLogDir() const {
  std::string d = k_.paths.dataDir();
  return d.empty() ? std::string() : (fs::path(d) / "logs").string();
}

bool ShellService::diagnosticLoggingSetting() const { return k_.settings.LoadConfig()->diagnosticLogging; }

// Switches the log first and stores the choice after, so a log file that cannot be opened leaves
// the stored setting as it was. An error from the store itself comes back with the log already
// switched.
util::Status ShellService::SetDiagnosticLogging(bool enabled) {
  if (enabled) {
    std::string dir = diagLogDir();
    if (!dir.empty()) logger::SetLogDir(dir);
    if (auto st = logger::EnableFileLogging(); !st) return st;
    logDiagBanner("enabled from Help menu");
  } else {
    // Written before the file is closed, so that the log itself shows why it ends.
    logger::Line("Diagnostic logging disabled from Help menu");
    logger::DisableFileLogging();
  }
  return k_.settings.UpdateConfig([enabled](config::Config& c) -> util::Status {
    c.diagnosticLogging = enabled;
    return {};
  });
}

// Moves both logs after the data folder has changed. Whether the file was open is noted first,
// because closing it loses that answer, and it is reopened only if it was. The stored setting is
// not touched. Crash capture moves in either case.
void ShellService::followDataFolder() {
  const bool fileLogging = logger::FileLoggingEnabled();
  logger::DisableFileLogging();
  logger::SetLogDir(diagLogDir());
  if (fileLogging) {
    if (auto st = logger::EnableFileLogging(); !st) {
      logger::Printf("Warning: could not reopen the diagnostic log in the new location: {}", st.error().message());
    } else {
      logDiagBanner("relocated data directory");
    }
  }
  initCrashCapture();
}

void LogRadioEntry(std::string_view direction, std::string_view hex, std::string_view decoded,
                   std::string_view error, std::int64_t suppressedCount) {
  if (!logger::Enabled()) return;
  logger::Line(util::CutForLog(RadioEntryLine(direction, hex, decoded, error, suppressedCount)));
}

// Puts only the parts that are present on one line: direction tx, decoded "PTT on", hex "FE" and a
// count of 3 give "radio TX PTT on [FE] (x3)". A count of 0 or 1 adds nothing.
std::string RadioEntryLine(std::string_view direction, std::string_view hex, std::string_view decoded,
                           std::string_view error, std::int64_t suppressedCount) {
  std::string s = "radio ";
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char c : direction) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!decoded.empty()) s += " " + std::string(decoded);
  if (!hex.empty()) s += " [" + std::string(hex) + "]";
  if (!error.empty()) s += " ERROR: " + std::string(error);
  if (suppressedCount > 1) s += " (x" + std::to_string(suppressedCount) + ")";
  return s;
}

// Judges by crash-previous.log alone. Failing to read its time, as when it does not exist, counts
// as no record and passes. A record that begins with SIGQUIT also passes; any other, even one with
// a blank first line, warns.
DiagCheck CrashRecordsCheck(const std::string& logDir) {
  DiagCheck c{"Crash records", "pass", {}, ""};
  if (logDir.empty()) {
    c.detail = {"No data directory resolved; crash capture inactive."};
    return c;
  }
  fs::path prev = fs::path(logDir) / "crash-previous.log";
  std::error_code ec;
  auto mtime = fs::last_write_time(prev, ec);
  if (ec) {
    c.detail = {"No crash records from previous runs."};
    return c;
  }
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(mtime));
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::string first = CrashLogFirstLine(prev.string());
  if (first.rfind("SIGQUIT", 0) == 0) {
    c.detail = {"A previous run was ended by a quit signal on " + std::string(when) + ", not by a crash.",
                "Dump of every thread's stack preserved at: " + prev.string()};
    return c;
  }
  c.status = "warn";
  c.detail = {"A previous run ended with a fatal error on " + std::string(when) + ".",
              "Stack trace preserved at: " + prev.string()};
  // The crash handler heads a fault's report "fatal error: <signal>"; this
  // line has that heading already, so it carries the signal once under it.
  std::string_view what = first;
  if (what.starts_with("fatal error: ")) what.remove_prefix(std::string_view("fatal error: ").size());
  // A blank or unreadable first line adds no detail; the warning stands without it.
  if (!what.empty()) c.detail.push_back("Fatal error: " + std::string(what));
  c.hint = "Attach crash-previous.log to a GitHub issue so the crash can be diagnosed.";
  return c;
}

// diagBannerInfo fills in only what the configuration holds, so the two paths are added here.
void ShellService::logDiagBanner(std::string_view reason) {
  DiagBannerInfo info = diagBannerInfo();
  info.dataDir = k_.paths.dataDir();
  info.settingsPath = k_.paths.configPath();
  logger::Lines(FormatDiagBanner(reason, info));
}

std::vector<std::string> FormatDiagBanner(std::string_view reason, const DiagBannerInfo& i) {
  std::vector<std::string> s;
  s.push_back("==== VORQLogger diagnostic log (" + std::string(reason) + ") ====");
  s.push_back("Version: " + std::string(kVersion) + "  Commit: " + std::string(kCommit) + "  Built: " +
              std::string(kBuildDate));
  s.push_back("Platform: " + std::string(kPlatform));
  s.push_back("Data dir: " + i.dataDir);
  s.push_back("Settings: " + i.settingsPath);
  s.push_back("Operator: " + i.myCallsign + "  Grid: " + i.myGridsquare);
  s.push_back(std::string("QRZ enabled: ") + (i.qrzEnabled ? "true" : "false"));
  s.push_back("Active radio: " + (i.activeRadioName ? *i.activeRadioName : std::string("(none)")));
  for (size_t n = 0; n < i.radios.size(); ++n) {
    const auto& r = i.radios[n];
    s.push_back("Radio #" + std::to_string(n + 1) + ": " + r.name + (r.active ? " (active)" : "") + " " + r.detail);
  }
  return s;
}

namespace {
// A value that is empty or only spaces and tabs becomes "-", so no key in the line is left without
// a visible value.
std::string Dash(const std::string& s) {
  return s.find_first_not_of(" \t") == std::string::npos ? "-" : s;
}
std::string Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

// Each branch opens the bracket and the return closes it after the shared fields. For rigctld on
// localhost, port 4532, polled every 200 ms, it gives "[transport=rigctld tcp=localhost:4532
// poll=200ms autoConnect=true]". Transports not named here take the last branch with the serial
// port fields.
std::string DiagRadioDetail(const config::RadioConfig& p) {
  const std::string& t = p.transportType;
  std::string s;
  if (t == "flex") {
    s = "[transport=flex discover=" + Bool(p.flexDiscover) + " slice=" + Dash(p.flexSlice) +
        " lastIP=" + Dash(p.flexLastIP);
  } else if (t == "flrig" || t == "k4tcp" || t == "rigctld") {
    s = "[transport=" + t + " tcp=" + Dash(p.tcpHost) + ":" + std::to_string(p.tcpPort);
  } else if (t == "omnirig") {
    s = "[transport=omnirig rig=1";
  } else {
    s = "[transport=" + Dash(t) + " model=" + Dash(p.model) + " port=" + Dash(p.port) +
        " baud=" + std::to_string(p.baud) + " parity=" + Dash(p.parity) + " stop=" + Dash(p.stopBits) +
        " dtr=" + Bool(p.dtr) + " rts=" + Bool(p.rts);
  }
  return s + " poll=" + std::to_string(p.pollMs) + "ms autoConnect=" + Bool(p.autoConnect) + "]";
}

DiagBannerInfo ShellService::diagBannerInfo() const {
  auto cfg = k_.settings.LoadConfig();
  DiagBannerInfo i;
  i.myCallsign = cfg->myCallsign;
  i.myGridsquare = cfg->myGridsquare;
  i.qrzEnabled = cfg->qrzEnabled;
  for (const auto& p : cfg->RadioProfiles()) {
    bool active = p.id == cfg->activeRadioConfig;
    // If several profiles carry the active id, the first gives the name, though each is marked
    // active in the list.
    if (active && !i.activeRadioName) i.activeRadioName = p.name;
    i.radios.push_back({p.name, active, DiagRadioDetail(p)});
  }
  return i;
}

// Answers true when a record was kept and false when crash.log is missing or empty. A run that
// ended without a report leaves an empty file, so the older crash-previous.log survives it. Only a
// failed rename is an error.
util::Result<bool> RotateCrashLog(const std::string& folder) {
  fs::path crash = fs::path(folder) / "crash.log";
  fs::path prev = fs::path(folder) / "crash-previous.log";
  std::error_code ec;
  auto size = fs::file_size(crash, ec);
  if (ec || size == 0) return false;
  fs::remove(prev, ec);  // a failure shows in the rename
  if (auto st = util::RenameInFolder(folder, "crash.log", "crash-previous.log", util::WritePlace::kOwn); !st) {
    return std::unexpected(st.error());
  }
  return true;
}

// Reads at most 256 bytes, so a longer first line is cut there. A blank first line gives an empty
// string even if text follows.
std::string CrashLogFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  char buf[256];
  in.read(buf, sizeof buf);
  // A file shorter than the buffer sets the stream's fail bit, but gcount still gives the bytes
  // that arrived.
  std::string s(buf, static_cast<size_t>(in.gcount()));
  s = s.substr(0, s.find('\n'));
  const char* ws = " \t\r\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  // For "  SIGQUIT: quit\r" the text runs from index 2 to 14, so 14 - 2 + 1 = 13 characters
  // remain.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void ShellService::initCrashCapture() {
  std::string dir = diagLogDir();
  if (dir.empty()) return;
  // The program's own folder: the crash record's name there must lead
  // nowhere another user chose.
  if (auto made = util::MakeOwnFolder(dir, 0755); !made) {
    logger::Printf("crash capture: could not create log dir: {}", made.error().message());
    return;
  }
  // Has to come before the open below, which truncates crash.log and would wipe the last run's
  // report.
  auto rotated = RotateCrashLog(dir);
  if (!rotated) {
    logger::Printf("crash capture: rotate failed: {}", rotated.error().message());
  } else if (*rotated) {
    logger::Printf("crash capture: previous run left a fatal-error stack; preserved as {}",
                   (fs::path(dir) / "crash-previous.log").string());
  }
  std::string path = (fs::path(dir) / "crash.log").string();
  auto fd = util::OpenFileForWrite(path, O_RDWR | O_CREAT | O_TRUNC, 0666, util::WritePlace::kOwn);
  if (!fd) {
    logger::Printf("crash capture: could not open {}: {}", "crash.log", fd.error().message());
    return;
  }
  if (auto st = platform::SetCrashOutput(fd->get()); !st) {
    logger::Printf("crash capture: SetCrashOutput failed: {}", st.error().message());
  }
}

}  // namespace vorq::app
