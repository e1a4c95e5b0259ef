#pragma once
// Upkeep of the browser profile folders the program's windows run on, and the
// one-time headless warm-up of a fresh Microsoft Edge profile.
//
// Profile folders live in the program's private runtime folder. Cleaning only
// ever deletes inside a profile folder: a symbolic link met on the way is
// removed as a link (or left alone), never followed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorq::platform {

// The only top-level folders of a profile that survive cleaning.
inline constexpr const char* kKeptProfileFolders[] = {"Default",      "GPUCache",          "GrShaderCache",
                                                      "ShaderCache",  "GraphiteDawnCache", "GPUPersistentCache"};

// Cleans every profile folder of the port in `dir` (names matching
// "vorqlogger-*-<port>"). A listing error does nothing.
void cleanPortProfiles(const std::string& dir, int port);

// Removes every profile folder of the port in `dir` with its contents.
void removePortProfiles(const std::string& dir, int port);

// Removes lock files, saved sessions, favicons, installed web apps, every
// top-level folder but the kept ones, and the stored per-site zoom.
void cleanChromeProfile(const std::string& folder);

// Removes the member "partition" (per-site zoom) of a preferences file; a file
// that is not a JSON object is deleted; a missing or unreadable one is left.
void stripBrowserZoomState(const std::string& prefsFile);

// True when the executable's file name, lower-cased, contains "msedge".
bool isEdgeBrowser(const std::string& browserPath);

// True when the profile's "Default" folder holds "Secure Preferences".
bool edgeProfileInitialized(const std::string& folder);

// Deletes the retired "edge-blessing.json" of the data folder; true when a
// file was removed. An empty data folder does nothing.
bool cleanupRetiredBlessingStore(const std::string& dataDir);

// Polls `owners` until it answers no ids (nothing killed) or the deadline
// passes (the ids then listed are killed with `kill` and returned).
std::vector<uint32_t> pollEdgeProfileRelease(const std::function<std::vector<uint32_t>()>& owners,
                                             const std::function<void(const std::vector<uint32_t>&)>& kill,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::chrono::milliseconds interval);

struct EdgeWarmup {
  bool ran = false;             // false: not Edge, or the profile was initialised
  bool initialized = false;     // the profile is initialised after the run
  std::string error;            // the headless run failed (or was ended at the deadline)
  std::vector<uint32_t> killed; // lingering owners killed at the deadline
  std::chrono::nanoseconds elapsed{};
};

// Initialises a fresh Edge profile with one short headless run (bounded by
// `limit`), so the visible window shows no first-run banner. Only runs for
// Edge on an uninitialised folder; the caller logs the outcome.
EdgeWarmup warmEdgeProfile(const std::string& browserPath, const std::string& folder,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vorq::platform
