/*
 * Clears leftovers out of browser profile folders and prepares fresh Edge profiles. The port
 * functions first gather the matching real folders and then clean or delete each one; cleaning
 * ends by dropping the zoom state from the preferences. The warm-up starts the browser headless,
 * waits for it, and then polls the process table until no process uses the profile, with one
 * deadline covering both waits. Cleaning deletes lock files and rewrites preferences without
 * asking whether a browser is running, so it has to come before the browser starts on that folder.
 */
#include "platform/profile.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "util/fileio.hpp"
#include "platform/proctable.hpp"
#include "platform/spawn.hpp"

namespace vorq::platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A real folder (not a link to one).
bool isRealDir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Removes a path; a link is removed as a link, a folder with its contents
// (remove_all never follows links inside).
void removeQuiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool isKept(const std::string& name) {
  return std::any_of(std::begin(kKeptProfileFolders), std::end(kKeptProfileFolders),
                     [&](const char* k) { return name == k; });
}

// "vorqlogger-*-<port>": the prefix, at least the separating hyphen, the port.
bool matchesPortPattern(const std::string& name, int port) {
  const std::string prefix = "vorqlogger-";
  const std::string suffix = "-" + std::to_string(port);
  // The length check keeps one hyphen from serving both ends: for port 8080 at least 11 + 5 = 16
  // characters are needed, so "vorqlogger-8080" with 15 fails. The hyphen in the suffix keeps
  // "vorqlogger-chrome-18080" out.
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace

namespace {

// The profile folders of the port in `dir` (real folders only).
std::vector<fs::path> portProfiles(const std::string& dir, int port) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (matchesPortPattern(it->path().filename().string(), port) && isRealDir(it->path())) out.push_back(it->path());
  }
  return out;
}

}  // namespace

void cleanPortProfiles(const std::string& dir, int port) {
  for (const auto& p : portProfiles(dir, port)) cleanChromeProfile(p.string());
}

void removePortProfiles(const std::string& dir, int port) {
  for (const auto& p : portProfiles(dir, port)) removeQuiet(p);
}

void cleanChromeProfile(const std::string& folder) {
  const fs::path root(folder);
  if (!isRealDir(root)) return;  // missing, or a link that could lead anywhere
  for (const char* f : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) removeQuiet(root / f);

  const fs::path def = root / "Default";
  // Taken once, before the loop below can remove Default: when it is a link, nothing behind it is
  // touched and the link itself is dropped further down.
  const bool defOK = isRealDir(def);
  if (defOK) {
    for (const char* f : {"Sessions", "Session Storage", "Favicons", "Favicons-journal", "Web Applications"})
      removeQuiet(def / f);
  }

  std::error_code ec;
  // Gathered first and removed after the walk, because deleting entries while iterating leaves it
  // unspecified whether the iterator still shows them.
  std::vector<fs::path> drop;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Top-level files stay; folders (and links posing as folders) go unless kept.
    if (type == fs::file_type::directory && !isKept(name)) drop.push_back(it->path());
    if (type == fs::file_type::symlink && isKept(name)) drop.push_back(it->path());
    if (type == fs::file_type::symlink && !isKept(name)) {
      std::error_code e2;
      // is_directory follows the link, so a link to a folder goes, while one to a file, or to
      // nothing, stays.
      if (fs::is_directory(it->path(), e2)) drop.push_back(it->path());
    }
  }
  for (const auto& p : drop) removeQuiet(p);

  if (defOK) stripBrowserZoomState((def / "Preferences").string());
}

void stripBrowserZoomState(const std::string& prefsFile) {
  std::error_code ec;
  // Only a plain file is read or rewritten; a link is never written through.
  if (fs::symlink_status(prefsFile, ec).type() != fs::file_type::regular) return;
  auto content = util::ReadFileBytes(prefsFile);
  if (!content) return;
  boost::system::error_code jec;
  auto v = boost::json::parse(*content, jec);
  if (jec || !v.is_object()) {
    fs::remove(prefsFile, ec);
    return;
  }
  auto& obj = v.as_object();
  if (!obj.contains("partition")) return;
  obj.erase("partition");
  // Best effort before the browser starts: a file left as it was only means
  // the browser keeps its own zoom for the pages, as it would anyway.
  (void)util::WriteFileAtomic(prefsFile, boost::json::serialize(v), 0600, /*sync=*/false, util::WritePlace::kOwn);
}

bool isEdgeBrowser(const std::string& browserPath) {
  std::string name = fs::path(browserPath).filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("msedge") != std::string::npos;
}

bool edgeProfileInitialized(const std::string& folder) {
  std::error_code ec;
  return fs::exists(fs::path(folder) / "Default" / "Secure Preferences", ec);
}

bool cleanupRetiredBlessingStore(const std::string& dataDir) {
  if (dataDir.empty()) return false;
  std::error_code ec;
  return fs::remove(fs::path(dataDir) / "edge-blessing.json", ec) && !ec;
}

std::vector<uint32_t> pollEdgeProfileRelease(const std::function<std::vector<uint32_t>()>& owners,
                                             const std::function<void(const std::vector<uint32_t>&)>& kill,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::chrono::milliseconds interval) {
  for (;;) {
    // Asked before the clock is read, so owners gone by the last query count as a release even
    // past the deadline. The deadline can be overrun by an interval plus the time a query takes.
    auto ids = owners();
    if (ids.empty()) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(ids);
      return ids;
    }
    std::this_thread::sleep_for(interval);
  }
}

EdgeWarmup warmEdgeProfile(const std::string& browserPath, const std::string& folder,
                           std::chrono::milliseconds limit) {
  EdgeWarmup out;
  if (!isEdgeBrowser(browserPath) || edgeProfileInitialized(folder)) return out;
  out.ran = true;
  const auto start = std::chrono::steady_clock::now();
  // Shared by the run and the release poll: with 5 s and a run of 4 s, about 1 s is left for the
  // poll.
  const auto deadline = start + limit;

  auto proc = startProcess({browserPath, "--headless=new", "--window-position=-32000,-32000", "--no-first-run",
                            "--no-default-browser-check", "--disable-sync", "--disable-extensions",
                            "--disable-component-update", "--disable-background-networking", "--test-type",
                            "--user-data-dir=" + folder, "--dump-dom", "about:blank"},
                           SpawnOptions{.newProcessGroup = true, .discardOutput = true});
  if (!proc) {
    out.error = proc.error().message();
  } else {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Starting the process may have used up the limit; the remainder is then held at zero instead
    // of going negative.
    auto status = (*proc)->waitFor(std::max(remaining, 0ms));
    if (!status) {
      (*proc)->kill();
      // A second, bounded wait lets the killed process end; these 2 s come on top of the limit.
      status = (*proc)->waitFor(2s);
      out.error = status ? "signal: killed" : "did not end after being killed";
    } else if (*status != 0) {
      // Values above 128 are reported as signals: 137 gives "signal: 9", 3 gives "exit status 3".
      out.error = *status > 128 ? "signal: " + std::to_string(*status - 128) : "exit status " + std::to_string(*status);
    }
  }

  const std::string exe = fs::path(browserPath).filename().string();
  // Also runs after a failed or killed run, since processes other than the one launched may still
  // hold the profile. If the deadline has passed by then, owners found by the first query are
  // killed at once.
  out.killed = pollEdgeProfileRelease([&] { return browserPIDsForDataDir(exe, folder); },
                                      [](const std::vector<uint32_t>& ids) {
                                        for (auto id : ids) killProcessTree(id);
                                      },
                                      deadline, 150ms);
  // Judged by the file on disk, so a run can report an error and still leave the profile
  // initialised.
  out.initialized = edgeProfileInitialized(folder);
  out.elapsed = std::chrono::steady_clock::now() - start;
  return out;
}

}  // namespace vorq::platform
