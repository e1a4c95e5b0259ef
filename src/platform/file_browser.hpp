#pragma once
// The in-page file browser's logic (folder listing and new folder) and the
// file-type filters shared with the native file dialogs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::platform {

struct FileFilter {
  std::string displayName;            // "ADIF files", "All files", ...
  std::vector<std::string> patterns;  // "*.adi", "*.adif"; {"*"} for all files
};

// "*.adi;*.adif" -> {"ADIF files", {"*.adi", "*.adif"}}; empty or "*" -> all files.
FileFilter parseFilter(std::string_view filter);
std::string filterDisplayName(const std::vector<std::string>& exts, const std::vector<std::string>& patterns);

// "~" is the home folder and "~/rest" is the rest inside it; anything else is
// returned unchanged.
std::string expandHomePath(const std::string& path, const std::string& home);

// The user's message for an unusable new-folder name, or "" when it is fine.
std::string validateNewFolderName(std::string_view name);

// The folder of the open log, else of the most recently used file, else the
// home folder, else ".".
std::string defaultFileBrowseDir(const std::string& openLogPath, const std::string& recentFilePath,
                                 const std::string& home);

// Shell-wildcard match of a lower-cased name against the patterns (no
// patterns, or "*", accept everything; a malformed pattern matches nothing).
bool fileMatchesPatterns(std::string_view name, const std::vector<std::string>& patterns);

// "file.adi" for {"*.adi", ...}; "file" when no pattern names an extension.
std::string defaultFileBrowseName(const std::vector<std::string>& patterns);

struct FileBrowseEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  bool selectable = false;
  std::int64_t size = 0;
  std::string modified;  // local "YYYY-MM-DD HH:MM"; empty when unknown
};

struct FileBrowseResult {
  bool success = false;
  std::string path;
  std::string parent;
  std::string home;
  std::optional<std::vector<FileBrowseEntry>> entries;  // none in error answers
  std::string defaultName;
  std::string error;
};

// Lists a folder for the in-page picker. `defaultDir` is used when the
// requested path is empty; a path naming a file lists its folder. Hidden
// entries (names starting with ".") are never listed; folders come first.
FileBrowseResult browseFolder(std::string_view requested, std::string_view filter, const std::string& home,
                              const std::string& defaultDir);

struct FileMkdirResult {
  bool success = false;
  std::string path;
  std::string error;
};

// Creates one new folder `name` inside `parent`.
FileMkdirResult makeFolder(std::string_view parent, std::string_view name, const std::string& home);

}  // namespace vorq::platform
