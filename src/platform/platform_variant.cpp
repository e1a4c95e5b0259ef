/*
 * Reads the os-release file and uname and turns them into a download variant and a product name.
 * The classifying functions take their facts as arguments, so they work for any system's values;
 * only PlatformVariant and OSProductVersion ask the running machine. An unknown system or
 * unreadable file leads to an empty variant, not an error.
 */
#include "platform/platform_variant.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "util/text.hpp"

namespace vorq::platform {

namespace {


std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The sets are built once and live until the program ends, so the reference stays valid. Names
// must be in lower case, as callers look up lowered words.
const std::set<std::string>& Family(DistroFamily f) {
  static const std::set<std::string> rpm = {
      "fedora", "rhel", "centos", "rocky", "almalinux", "ol", "oracle", "scientific", "amzn",
      "mageia", "openmandriva", "suse", "sles", "sled", "opensuse", "opensuse-leap", "opensuse-tumbleweed"};
  static const std::set<std::string> arch = {"arch",        "archarm", "manjaro", "manjaro-arm",
                                             "endeavouros", "cachyos", "garuda",  "artix"};
  return f == DistroFamily::kRPM ? rpm : arch;
}

std::string ReadOSRelease() {
  // The first file that opens is used alone; the two are never merged.
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(p);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  return {};
}

}  // namespace

std::string OSReleaseField(std::string_view osRelease, std::string_view key) {
  size_t start = 0;
  while (start <= osRelease.size()) {
    size_t end = osRelease.find('\n', start);
    if (end == std::string_view::npos) end = osRelease.size();
    std::string_view line = util::TrimSpace(osRelease.substr(start, end - start));
    // The "=" must follow the key directly, so "IDX=no" doesn't answer for "ID". The size check
    // comes first and keeps the index in range.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view v = line.substr(key.size() + 1);
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      return std::string(util::TrimSpace(v));
    }
    // After a last line without a newline, end is the text's size, so start goes one past it and
    // the loop stops.
    start = end + 1;
  }
  return {};
}

bool LinuxOSReleaseMatches(std::string_view osRelease, DistroFamily family) {
  const auto& set = Family(family);
  if (set.count(Lower(OSReleaseField(osRelease, "ID")))) return true;
  // ID_LIKE holds several names parted by blanks: "foo arch" matches the Arch family by its second
  // word.
  std::istringstream words(Lower(OSReleaseField(osRelease, "ID_LIKE")));
  std::string w;
  while (words >> w) {
    if (set.count(w)) return true;
  }
  return false;
}

bool MacMajorBelow(std::string_view version, int limit) {
  std::string_view v = util::TrimSpace(version);
  v = v.substr(0, v.find('.'));
  int major = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), major);
  // The whole part before the first dot must be a number: "11.7.10" gives 11, while "x.1" or empty
  // text counts as not below any limit.
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return false;
  return major < limit;
}

std::string ClassifyDownloadVariant(std::string_view os, std::string_view arch, std::string_view osRelease,
                                    std::string_view macVersion) {
  if (os == "linux" && (arch == "amd64" || arch == "arm64")) {
    // RPM is asked first, so a system whose fields match both families gets "rpm".
    if (LinuxOSReleaseMatches(osRelease, DistroFamily::kRPM)) return "rpm";
    if (LinuxOSReleaseMatches(osRelease, DistroFamily::kArch)) return "arch";
    return "";
  }
  if (os == "darwin" && MacMajorBelow(macVersion, 12)) return "mojave";
  return "";
}

std::string PlatformVariant() {
  utsname u{};
  std::string arch;
  if (::uname(&u) == 0) {
    std::string m = u.machine;
    // The kernel's machine names are mapped to the ones the classifier knows. Others pass
    // unchanged and, like the empty text after a failed uname, give no variant.
    arch = m == "x86_64" ? "amd64" : (m == "aarch64" ? "arm64" : m);
  }
  return ClassifyDownloadVariant("linux", arch, ReadOSRelease(), "");
}

std::string OSProductVersion() {
  std::string name = OSReleaseField(ReadOSRelease(), "PRETTY_NAME");
  if (name.empty()) name = "Linux";
  utsname u{};
  if (::uname(&u) == 0) name += std::string(" (") + u.release + ")";
  return name;
}

}  // namespace vorq::platform
