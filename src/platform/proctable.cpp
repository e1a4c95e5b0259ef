/*
 * Answers questions about running processes by reading /proc afresh on each call. A snapshot takes
 * ids from the numeric folders, parents from stat and names from the exe link. The search for a
 * profile's owners builds on it: names are compared first, then the command line of each match is
 * rebuilt and its profile switch cut out. A process may end between two reads, so a failed read
 * gives an empty text or drops the entry instead of raising an error.
 */
#include "platform/proctable.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/text.hpp"

namespace vorq::platform {

namespace fs = std::filesystem;


namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The executable's file name: the image /proc/<pid>/exe points at, else the
// kernel's (possibly shortened) command name.
std::string exeName(const std::string& dir) {
  std::error_code ec;
  auto target = fs::read_symlink(dir + "/exe", ec);
  if (!ec) {
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    // Linux adds this suffix to the link once the running file was removed or replaced, as an
    // update does; without the cut "msedge (deleted)" would not match "msedge".
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::string comm = readFile(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

}  // namespace

std::vector<ProcInfo> snapshotProcesses() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const std::string dir = "/proc/" + name;
    // stat: "pid (comm) state ppid ..."; the command name may hold blanks
    // and parentheses, so the fields are read after the last ')'.
    std::string stat = readFile(dir + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;  // ended meanwhile
    // For "42 (a) b) S 7" the rest is " S 7", giving state S and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    ProcInfo info;
    info.pid = static_cast<uint32_t>(std::stoul(name));
    info.ppid = static_cast<uint32_t>(ppid);
    info.exe = exeName(dir);
    out.push_back(std::move(info));
  }
  return out;
}

std::string processCommandLine(uint32_t pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (raw.empty()) return {};
  // Arguments normally end in a NUL each, so the last one would otherwise add a trailing blank to
  // the result.
  if (raw.back() == '\0') raw.pop_back();
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = raw.find('\0', start);
    std::string_view arg(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
    if (!out.empty()) out += ' ';
    if (arg.find_first_of(" \t\"") != std::string_view::npos) {
      out += '"';
      out += arg;
      out += '"';
    } else {
      out += arg;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string cmdlineUserDataDir(std::string_view cmdline) {
  constexpr std::string_view sw = "--user-data-dir=";
  auto at = cmdline.find(sw);
  if (at == std::string_view::npos) return {};
  std::string_view value = cmdline.substr(at + sw.size());
  // processCommandLine puts the quote before the whole argument, as in "--user-data-dir=/a b", so
  // the value runs to the closing quote and keeps its blank.
  if (at > 0 && cmdline[at - 1] == '"') {
    return std::string(value.substr(0, value.find('"')));
  }
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"')));
  }
  return std::string(value.substr(0, value.find(' ')));
}

std::vector<uint32_t> browserPIDsForDataDir(std::string_view exe, std::string_view dataDir) {
  std::vector<uint32_t> out;
  // A process without the switch yields an empty value, which would equal an empty dataDir.
  if (exe.empty() || dataDir.empty()) return out;
  for (const auto& p : snapshotProcesses()) {
    if (!util::EqualFoldASCII(p.exe, exe)) continue;
    if (cmdlineUserDataDir(processCommandLine(p.pid)) == dataDir) out.push_back(p.pid);
  }
  return out;
}

}  // namespace vorq::platform
