/*
 * Builds the diagnostics check that tells which log the logger has open and which one the
 * skimmer's award counts use. Integrated mode passes without reading a file. Standalone mode warns
 * when no watch log is set, and otherwise tries to load it through the given function and reports
 * the outcome.
 */
#include "app/log/log_diag.hpp"

#include "util/text.hpp"

namespace vorq::app {

namespace {

// Groups the digits, so 1234 reads "1,234".
std::string count(std::size_t n) { return util::FormatWithCommas(static_cast<std::int64_t>(n)); }

}  // namespace

DiagCheck SkimmerAwardLogCheck(const std::optional<ActiveLogFacts>& active, const std::string& mode,
                               const std::string& watchLogPath,
                               const std::function<util::Result<model::LogFile>(const std::string&)>& loadWatchLog) {
  std::string logLine = "Active Log (Logger): (not set)";
  if (active) {
    // A blank path still shows its contact count, since a log never saved can hold contacts.
    const std::string path = util::TrimSpace(active->path).empty() ? "(not set)" : active->path;
    logLine = "Active Log (Logger): " + path + " (" + count(active->qsos) + " QSOs)";
  }
  // Any value but exactly "standalone" counts as integrated, the empty string included.
  if (mode != "standalone") {
    return MakeDiagCheck(DiagSlot::kSkimmerAwardLog, "pass",
                         {"Mode: Integrated (default)", logLine, "Watch Log (Skimmer): Same as Logger"});
  }
  // Trimmed once, so a path of spaces counts as not set and the loader gets the path without outer
  // spaces.
  const std::string watch(util::TrimSpace(watchLogPath));
  std::vector<std::string> d{"Mode: Standalone", logLine,
                             "Watch Log (Skimmer): " + (watch.empty() ? std::string("(not set)") : watch)};
  if (watch.empty()) {
    return MakeDiagCheck(DiagSlot::kSkimmerAwardLog, "warn", std::move(d),
                         "Standalone mode is selected but no watch-log file is set, so award counts fall back to the "
                         "log open in the logger. Set the watch-log file on the skimmer settings tab, or switch to "
                         "Integrated.");
  }
  auto loaded = loadWatchLog(watch);
  if (!loaded) {
    // Keeps the loader's own error text in the details, next to the general advice.
    d.push_back("Loadable: no (" + loaded.error().message() + ")");
    return MakeDiagCheck(DiagSlot::kSkimmerAwardLog, "warn", std::move(d),
                         "The Standalone watch-log file cannot be loaded right now, so award counts may be wrong or "
                         "stale. Confirm the file exists, is reachable (a network share may be offline), and is a "
                         "valid ADIF log, or pick a different file on the skimmer settings tab.");
  }
  d.push_back("Loadable: yes (" + count(loaded->QSOs.size()) + " QSOs)");
  return MakeDiagCheck(DiagSlot::kSkimmerAwardLog, "pass", std::move(d));
}

}  // namespace vorq::app
