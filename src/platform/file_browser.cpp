/*
 * Answers a folder picker: browseFolder turns a typed path and a filter string into a sorted
 * listing, and makeFolder creates one folder after checking its name and parent. Both trim the
 * path and expand a leading "~", and both report failures through the error field of their result.
 * parseFilter produces the patterns that decide which files are selectable and which default name
 * is suggested, so both follow one filter. No state is kept between calls.
 */
#include "platform/file_browser.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/spawn.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"

namespace vorq::platform {

namespace fs = std::filesystem;

namespace {

// The result is a view into the caller's text and is valid only as long as that text is. The casts
// are needed because isspace is undefined for negative values, which non-ASCII bytes give where
// char is signed.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Works on single bytes, so accented UTF-8 letters are not folded: Ö and ö stay different.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

FileFilter allFiles() { return {"All files", {"*"}}; }

// A pattern the wildcard rules cannot read: an unclosed class or a trailing
// escape.
bool malformedPattern(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return true;
      // Steps over the escaped character, so the [ in "\[" does not open a class.
      ++i;
    } else if (p[i] == '[') {
      // "[]a]" passes: the first ] is skipped as a member and the second closes the class. "[]" is
      // malformed, because its only ] is taken as a member and nothing closes it.
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a leading ] is a member
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) return true;
      i = j;
    }
  }
  return false;
}

std::string localMinuteText(const struct timespec& ts) {
  struct tm tm {};
  time_t secs = ts.tv_sec;
  if (!localtime_r(&secs, &tm)) return {};
  char buf[32];
  // A return of 0 means the text did not fit and buf's content is unspecified, so it must not be
  // returned.
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
  return buf;
}

// "op path: no such file or directory"
std::string pathError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + errnoText(err);
}

std::string parentOf(const fs::path& p) {
  auto parent = p.parent_path();
  // The root is its own parent, so going up from "/" stays there.
  if (parent.empty() || p == p.root_path()) return p.string();
  return parent.string();
}

}  // namespace

// Patterns keep the case they were typed in, while extensions are lower-cased because they only
// choose the display name. "*.ADIF;*.adi" gives the patterns as written and the extensions "adif"
// and "adi".
FileFilter parseFilter(std::string_view filter) {
  filter = trimSpace(filter);
  if (filter.empty() || filter == "*") return allFiles();
  std::vector<std::string> patterns, exts;
  size_t start = 0;
  // With <=, a trailing ";" yields one last empty piece, which is dropped below. The loop ends
  // because start moves past the end once no ";" is left.
  while (start <= filter.size()) {
    size_t end = filter.find(';', start);
    if (end == std::string_view::npos) end = filter.size();
    auto piece = trimSpace(filter.substr(start, end - start));
    if (!piece.empty()) {
      patterns.emplace_back(piece);
      if (piece.starts_with("*.")) exts.push_back(lower(piece.substr(2)));
    }
    start = end + 1;
  }
  // A lone "*" among other patterns makes them pointless, so the whole filter collapses to all
  // files. So does a filter like ";;" with no pieces left.
  if (patterns.empty() || std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) return allFiles();
  return {filterDisplayName(exts, patterns), patterns};
}

// Expects extensions already lower-cased and without "*.", as parseFilter passes them. Three
// extensions match no fixed name, so "*.adi;*.adif;*.txt" is shown as its list of patterns.
std::string filterDisplayName(const std::vector<std::string>& exts, const std::vector<std::string>& patterns) {
  if (exts.size() == 2 && ((exts[0] == "adi" && exts[1] == "adif") || (exts[0] == "adif" && exts[1] == "adi")))
    return "ADIF files";
  if (exts.size() == 1) {
    if (exts[0] == "adi") return "ADI files";
    if (exts[0] == "csv") return "CSV files";
    if (exts[0] == "txt") return "Text files";
  }
  return "Files (" + join(patterns, ", ") + ")";
}

std::string expandHomePath(const std::string& path, const std::string& home) {
  if (path == "~") return home;
  if (path.starts_with("~/")) return (fs::path(home) / path.substr(2)).string();
  return path;
}

std::string validateNewFolderName(std::string_view name) {
  if (name.empty()) return "Enter a folder name";
  if (name.find_first_of("/\\") != std::string_view::npos) return "Folder names cannot contain / or \\";
  // Must come before the leading-period check, which would otherwise catch both names with a less
  // fitting message.
  if (name == "." || name == "..") return "That is not a valid folder name";
  if (name.front() == '.') return "Folder names cannot start with a period";
  // Control characters: C0 and DEL as bytes, C1 (U+0080..U+009F) as their
  // UTF-8 forms C2 80..C2 9F.
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return "Folder names cannot contain control characters";
    // C2 alone is not enough to refuse: C2 85 is U+0085 and is rejected, while C2 A0 lies above
    // the range and passes.
    if (c == 0xc2 && i + 1 < name.size()) {
      auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return "Folder names cannot contain control characters";
    }
  }
  return {};
}

std::string defaultFileBrowseDir(const std::string& openLogPath, const std::string& recentFilePath,
                                 const std::string& home) {
  if (!openLogPath.empty()) return fs::path(openLogPath).parent_path().string();
  if (!recentFilePath.empty()) return fs::path(recentFilePath).parent_path().string();
  if (!home.empty()) return home;
  return ".";
}

bool fileMatchesPatterns(std::string_view name, const std::vector<std::string>& patterns) {
  if (patterns.empty() || std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) return true;
  // fnmatch is case-sensitive with the flags used here, so name and pattern are both lower-cased.
  // Classes still work: "[A-Z]" becomes "[a-z]" and is compared with a lower-case name.
  const std::string n = lower(name);
  for (const auto& raw : patterns) {
    const std::string p = lower(trimSpace(raw));
    if (p.empty() || p == "*") return true;
    if (malformedPattern(p)) continue;
    if (::fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME) == 0) return true;
  }
  return false;
}

std::string defaultFileBrowseName(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    // The size check leaves out a bare "*.", which would give "file." with no extension.
    if (p.starts_with("*.") && p.size() > 2) return "file." + lower(p.substr(2));
  }
  return "file";
}

FileBrowseResult browseFolder(std::string_view requested, std::string_view filter, const std::string& home,
                              const std::string& defaultDir) {
  FileBrowseResult out;
  out.home = home;
  std::string path = expandHomePath(std::string(trimSpace(requested)), home);
  if (path.empty()) path = defaultDir;

  struct stat st {};
  // A path that cannot be examined is left as it is, so that opening it below produces the error
  // for the user.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) path = fs::path(path).parent_path().string();
  // A relative file name such as "a.adi" has an empty parent, and the default folder may be empty
  // too; both end up as the current directory.
  if (path.empty()) path = ".";

  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) {
    out.error = "abs " + path + ": " + ec.message();
    return out;
  }
  abs = abs.lexically_normal();
  // Normalizing "/home/op/" keeps the final slash as an empty last component, and parent_path
  // removes just that. The root has no relative part and is left alone.
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();  // no trailing slash
  const std::string dir = abs.string();

  fs::directory_iterator it(abs, ec);
  if (ec) {
    // The absolute path is still returned on failure, so the caller can tell which folder was
    // tried.
    out.path = dir;
    out.error = pathError("open", dir, ec.value());
    return out;
  }

  const FileFilter ff = parseFilter(filter);
  std::vector<FileBrowseEntry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    const std::string full = (abs / name).string();
    // An entry that vanished since the directory was read fails both calls below and is left out.
    struct stat es {};
    // A link counts as what it leads to; a broken link as itself.
    if (::stat(full.c_str(), &es) != 0 && ::lstat(full.c_str(), &es) != 0) continue;
    FileBrowseEntry e;
    e.name = name;
    e.path = full;
    e.isDir = S_ISDIR(es.st_mode);
    // Files that do not match stay in the listing but cannot be chosen; folders remain selectable
    // so the user can move through them.
    e.selectable = e.isDir || fileMatchesPatterns(name, ff.patterns);
    e.size = static_cast<std::int64_t>(es.st_size);
    e.modified = localMinuteText(es.st_mtim);
    entries.push_back(std::move(e));
  }
  // Names that differ only in case compare as equal, and std::sort promises no order between them.
  std::sort(entries.begin(), entries.end(), [](const FileBrowseEntry& a, const FileBrowseEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return lower(a.name) < lower(b.name);
  });

  // Entries are set only here, so an empty folder gives an empty list while an error gives no list
  // at all.
  out.success = true;
  out.path = dir;
  out.parent = parentOf(abs);
  out.entries = std::move(entries);
  out.defaultName = defaultFileBrowseName(ff.patterns);
  return out;
}

FileMkdirResult makeFolder(std::string_view parentIn, std::string_view nameIn, const std::string& home) {
  FileMkdirResult out;
  const std::string name(trimSpace(nameIn));
  // The trimmed name is checked before anything touches the disk, so a bad name is reported even
  // when the parent is bad too.
  if (auto msg = validateNewFolderName(name); !msg.empty()) {
    out.error = msg;
    return out;
  }
  const std::string parent = expandHomePath(std::string(trimSpace(parentIn)), home);
  // Unlike browseFolder there is no default folder to fall back on, so a new folder never lands in
  // an unexpected place.
  if (parent.empty()) {
    out.error = "No folder is open";
    return out;
  }
  std::error_code ec;
  fs::path abs = fs::absolute(parent, ec);
  if (ec) {
    out.error = "abs " + parent + ": " + ec.message();
    return out;
  }
  // Also false when the path is a file, which gets the same message as a missing folder.
  if (!fs::is_directory(abs, ec)) {
    out.error = "The current folder no longer exists";
    return out;
  }
  // The checked name has no separator and is not "..", so the target is a direct child of the
  // parent.
  const std::string target = (abs.lexically_normal() / name).string();
  // Through the one write path: a link on the way is followed only where the
  // operator or the folder's owner made it.
  if (auto made = util::MakeNewFolder(target, 0755, util::WritePlace::kNamed); !made) {
    out.error = made.error().is(util::kNameTaken) ? "A folder or file named " + util::Quote(name) + " already exists here"
                                                    : made.error().message();
    return out;
  }
  out.success = true;
  out.path = target;
  return out;
}

}  // namespace vorq::platform
