// The diagnostic log (the program log's file in <data>/logs) and the crash
// log that keeps the report of a run that died.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/app_diag.hpp"
#include "app/identity.hpp"
#include "logger/logger.hpp"
#include "config/config.hpp"
#include "platform/crash.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

// Picks the log directory before file logging is enabled, since the directory decides where the
// log file goes. With an empty directory the logger keeps whatever location it has.
void App::initDiagnosticLogging() {
  std::string dir = diagLogDir();
  if (!dir.empty()) logger::SetLogDir(dir);
  // A preview version turns the file log on even when the setting is off. If the log file can't be
  // opened, the method returns early and no startup banner is written.
  if (diagnosticLoggingSetting() || IsPreviewVersion(kVersion)) {
    if (auto st = logger::EnableFileLogging(); !st) {
      logger::Printf("Diagnostic logging: could not open log file: {}", st.error().message());
      return;
    }
    logDiagBanner("startup");
  }
}

// Fills in the two paths that diagBannerInfo() leaves unset, then writes the banner as a single
// logger call.
void App::logDiagBanner(std::string_view reason) {
  DiagBannerInfo info = diagBannerInfo();
  info.dataDir = DataDir();
  info.settingsPath = ConfigPath();
  logger::Line(FormatDiagBanner(reason, info));
}

// Builds the text from its arguments and the build constants alone, without reading App state.
// Radio lines carry their newline in front, so the result never ends in one, whether or not radios
// are configured.
std::string FormatDiagBanner(std::string_view reason, const DiagBannerInfo& i) {
  std::string s = "==== VORQLogger diagnostic log (" + std::string(reason) + ") ====\n";
  s += "Version: " + std::string(kVersion) + "  Commit: " + std::string(kCommit) + "  Built: " +
       std::string(kBuildDate) + "\n";
  s += "Platform: " + std::string(kPlatform) + "\n";
  s += "Data dir: " + i.dataDir + "\n";
  s += "Settings: " + i.settingsPath + "\n";
  s += "Operator: " + i.myCallsign + "  Grid: " + i.myGridsquare + "\n";
  s += std::string("QRZ enabled: ") + (i.qrzEnabled ? "true" : "false") + "\n";
  s += "Active radio: " + (i.activeRadioName ? *i.activeRadioName : std::string("(none)"));
  for (size_t n = 0; n < i.radios.size(); ++n) {
    const auto& r = i.radios[n];
    s += "\nRadio #" + std::to_string(n + 1) + ": " + r.name + (r.active ? " (active)" : "") + " " + r.detail;
  }
  return s;
}

namespace {
// Blank or space-and-tab-only values become "-", so every key in the radio detail still shows a
// value.
std::string Dash(const std::string& s) {
  return s.find_first_not_of(" \t") == std::string::npos ? "-" : s;
}
std::string Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

// Each branch opens the bracket and lists the settings that matter to its transport; the last line
// adds polling and closes it. For "rigctld" with host "shack", port 4532, 200 ms polling and
// auto-connect on, the result is "[transport=rigctld tcp=shack:4532 poll=200ms autoConnect=true]".
// A new branch must leave the bracket open.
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
    // Any transport not named above is described by its serial settings, including an empty type,
    // which shows as "-".
    s = "[transport=" + Dash(t) + " model=" + Dash(p.model) + " port=" + Dash(p.port) +
        " baud=" + std::to_string(p.baud) + " parity=" + Dash(p.parity) + " stop=" + Dash(p.stopBits) +
        " dtr=" + Bool(p.dtr) + " rts=" + Bool(p.rts);
  }
  return s + " poll=" + std::to_string(p.pollMs) + "ms autoConnect=" + Bool(p.autoConnect) + "]";
}

// Reads one settings snapshot, so the operator, the radio list and the active mark agree with each
// other.
DiagBannerInfo App::diagBannerInfo() const {
  auto cfg = LoadConfig();
  DiagBannerInfo i;
  i.myCallsign = cfg->myCallsign;
  i.myGridsquare = cfg->myGridsquare;
  i.qrzEnabled = cfg->qrzEnabled;
  for (const auto& p : cfg->radioConfigs) {
    bool active = p.id == cfg->activeRadioConfig;
    // The first radio with the active id gives the name. When no id matches, the name stays unset
    // and the banner prints "(none)".
    if (active && !i.activeRadioName) i.activeRadioName = p.name;
    i.radios.push_back({p.name, active, DiagRadioDetail(p)});
  }
  return i;
}

// Returns true when a report was moved aside, false when there was nothing to keep, and an error
// only when the rename fails.
util::Result<bool> RotateCrashLog(const std::string& folder) {
  fs::path crash = fs::path(folder) / "crash.log";
  fs::path prev = fs::path(folder) / "crash-previous.log";
  std::error_code ec;
  auto size = fs::file_size(crash, ec);
  // A missing and an empty crash.log are treated alike: a run that did not crash leaves the empty
  // file that initCrashCapture() created. An older crash-previous.log is therefore kept until a
  // new report replaces it.
  if (ec || size == 0) return false;
  fs::remove(prev, ec);  // a failure shows in the rename
  if (::rename(crash.c_str(), prev.c_str()) != 0) {
    return util::fail("rename " + crash.string() + " " + prev.string() + ": " + std::strerror(errno));
  }
  return true;
}

// Looks at no more than the first 256 bytes, so a longer first line comes back cut. An unreadable
// file and a blank first line both give an empty string.
std::string CrashLogFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  char buf[256];
  in.read(buf, sizeof buf);
  std::string s(buf, static_cast<size_t>(in.gcount()));
  s = s.substr(0, s.find('\n'));
  // The carriage return is in the set so that a line ending in CRLF comes back without it.
  const char* ws = " \t\r\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Each failure here is logged and never stops the program; the app then just runs without crash
// capture.
void App::initCrashCapture() {
  std::string dir = diagLogDir();
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    logger::Printf("crash capture: could not create log dir: {}", ec.message());
    return;
  }
  ::chmod(dir.c_str(), 0755);
  // Must run before the open below, whose O_TRUNC would wipe the previous run's report.
  auto rotated = RotateCrashLog(dir);
  if (!rotated) {
    logger::Printf("crash capture: rotate failed: {}", rotated.error().message());
  } else if (*rotated) {
    logger::Printf("crash capture: previous run left a fatal-error stack; preserved as {}",
                   (fs::path(dir) / "crash-previous.log").string());
  }
  std::string path = (fs::path(dir) / "crash.log").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    logger::Printf("crash capture: could not open {}: {}", "crash.log", std::strerror(errno));
    return;
  }
  if (auto st = platform::SetCrashOutput(fd); !st) {
    logger::Printf("crash capture: SetCrashOutput failed: {}", st.error().message());
  }
  ::close(fd);
}

}  // namespace vorq::app
