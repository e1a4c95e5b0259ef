/*
 * Turns facts about the program and its surroundings into the lines, status and hint of single
 * checks. The small functions parse or format one thing (a version, an offset, a host and port, a
 * network), and the functions ending in Check assemble a DiagCheck from them. What comes from
 * outside is mostly passed in as facts, probes or a function, so the wording can be tested without
 * it. The exceptions read a folder, start the browser or ask for the local time zone.
 */
#include "app/diagnostics/shell_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <system_error>

#include <boost/url/parse.hpp>

#include "platform/spawn.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

// Splits at the dots and wants a whole number in each piece: "120.0.6099" gives 120, 0, 6099. Any
// other character makes the entire name invalid, so ordinary folder names drop out.
std::optional<std::vector<std::uint64_t>> ParseVersionParts(std::string_view name) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view part = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    std::uint64_t v = 0;
    // Catches "1..2" as well as a dot at either end.
    if (part.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // The number must use up its whole piece: "12a" stops at the letter and is refused, and so is
    // a number too large for 64 bits.
    if (ec != std::errc{} || p != part.data() + part.size()) return std::nullopt;
    parts.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A bare number such as "120" does not count as a version.
  if (parts.size() < 2) return std::nullopt;
  return parts;
}

// Compares versions as numbers, since as text "9.99.99" would come after "120.0.1". A folder that
// cannot be opened gives an empty string, the same as one without version folders.
std::string HighestVersionDirName(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  std::string best;
  std::vector<std::uint64_t> bestParts;
  // Steps with an error code, since the plain ++ would throw. A listing that breaks off midway
  // still gives the best name seen so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // An entry whose type cannot be read counts as no folder and is passed over; its error stays
    // apart from that of the listing.
    std::error_code dirEc;
    if (!it->is_directory(dirEc)) continue;
    const std::string name = it->path().filename().string();
    auto parts = ParseVersionParts(name);
    if (!parts) continue;
    // Lexicographic order of the number lists: a prefix is smaller.
    if (best.empty() || std::lexicographical_compare(bestParts.begin(), bestParts.end(), parts->begin(), parts->end())) {
      best = name;
      bestParts = std::move(*parts);
    }
  }
  return best;
}

// Runs the browser itself, so it gives output only for a program that starts and exits with status
// 0.
std::optional<std::string> BrowserVersionOutput(const std::string& path) {
  auto out = platform::runCapture({path, "--version"}, std::chrono::seconds(5));
  if (!out || out->exitStatus != 0) return std::nullopt;
  return out->output;
}

// Looks at the folders beside the program first and starts the browser only when they tell
// nothing. An empty printVersion rules out the second way; an empty answer means the version is
// unknown.
std::string BrowserVersion(const std::string& path,
                           const std::function<std::optional<std::string>(const std::string&)>& printVersion) {
  std::string v = HighestVersionDirName(fs::path(path).parent_path().string());
  if (!v.empty() || !printVersion) return v;
  // A browser installed as the system's package keeps no version folders
  // beside it; it tells its version itself ("Chromium 120.0.6099.224 ...").
  auto text = printVersion(path);
  if (!text) return {};
  std::string_view rest = *text;
  // Goes through the output word by word and takes the first that parses in full. In "Chromium
  // 120.0.6099.224 built on ..." the first word fails and the second is the answer.
  while (!rest.empty()) {
    const std::size_t b = rest.find_first_not_of(" \t\r\n");
    if (b == rest.npos) break;
    rest.remove_prefix(b);
    const std::size_t e = rest.find_first_of(" \t\r\n");
    const std::string_view word = rest.substr(0, e);
    if (ParseVersionParts(word)) return std::string(word);
    if (e == rest.npos) break;
    rest.remove_prefix(e);
  }
  return {};
}

std::string DiagBrowserLine(const std::string& path,
                            const std::function<std::optional<std::string>(const std::string&)>& printVersion) {
  if (path.empty()) return "(not launched by VORQLogger)";
  const std::string v = BrowserVersion(path, printVersion);
  return path + (v.empty() ? " (version unknown)" : " (" + v + ")");
}

// Works on the absolute value, so that hours and minutes both come out positive behind one sign:
// 19800 gives 5 hours and 1800 seconds, "+05:30". Seconds beyond the full minute are dropped.
std::string FormatUTCOffset(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const long a = std::labs(seconds);
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

std::string DiagTimeZoneLine(std::string_view abbreviation, long offsetSeconds) {
  return "Time zone: " + std::string(abbreviation) + " (UTC" + FormatUTCOffset(offsetSeconds) + ")";
}

// Takes the zone's name and offset as they stand at t, so the same machine can show another offset
// in summer. If the conversion fails, the line says UTC.
std::string DiagTimeZoneLine(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return DiagTimeZoneLine("UTC", 0);
  return DiagTimeZoneLine(tm.tm_zone ? tm.tm_zone : "", tm.tm_gmtoff);
}

// Informs only: the status is "pass" whatever the facts are.
DiagCheck EnvironmentCheck(const EnvironmentFacts& f) {
  std::vector<std::string> d;
  d.push_back("VORQLogger version: " + f.version);
  d.push_back("Operating system: " + f.platform + (f.osProduct.empty() ? "" : " (" + f.osProduct + ")"));
  d.push_back("Browser: " + f.browserLine);
  d.push_back(f.timeZoneLine);
  d.push_back("App URL: http://127.0.0.1:" + std::to_string(f.port));
  d.push_back("Data directory: " + f.dataDir);
  d.push_back(std::string("Diagnostic logging: ") + (f.diagnosticLogging ? "on" : "off"));
  return MakeDiagCheck(DiagSlot::kEnvironment, "pass", std::move(d));
}

// False when either date cannot be parsed, and also when they are equal; only a strictly later
// build is ahead.
bool BuildIsAheadOfRelease(std::string_view build, std::string_view release) {
  auto b = update::ParseTimestamp(build);
  auto r = update::ParseTimestamp(release);
  return b && r && *b > *r;
}

DiagCheck UpdateStatusCheck(const std::optional<update::CheckResult>& result, std::string_view version,
                            std::string_view buildTime, std::string_view buildCommitDate) {
  std::vector<std::string> d{"Installed: " + std::string(version) + " (built " + std::string(buildTime) + ")"};
  // The order of the cases matters. A failed check may carry no version either, so the error is
  // looked at first; otherwise it could pass for a check that has not finished.
  if (result && !result->error.empty()) {
    d.push_back("Update check failed: " + result->error);
    return MakeDiagCheck(DiagSlot::kUpdateStatus, "warn", std::move(d),
                         "The release server could not be reached, so it is unknown whether a newer version exists. "
                         "Harmless if this computer is offline; otherwise see the internet connectivity result below.");
  }
  // From here on a result exists and names a release, which the lines below rely on.
  if (!result || result->latestVersion.empty()) {
    d.push_back("Update check: not completed yet (it runs shortly after startup).");
    return MakeDiagCheck(DiagSlot::kUpdateStatus, "pass", std::move(d));
  }
  if (result->available) {
    d.push_back("A newer version is available: " + result->latestVersion + " (released " + result->latestDate + ").");
    return MakeDiagCheck(DiagSlot::kUpdateStatus, "warn", std::move(d),
                         "Install it from the Update Available button in the main window, or Help > Check for Updates.");
  }
  // Compares the commit date, not the build time shown above: building an old commit today does
  // not make its code newer than the release. With an unreadable date the second wording is used.
  if (BuildIsAheadOfRelease(buildCommitDate, result->latestDate)) {
    d.push_back("This build is newer than the latest release (" + result->latestVersion +
                "), so there is nothing to update to.");
  } else {
    d.push_back("This is the latest release (" + result->latestVersion + ").");
  }
  return MakeDiagCheck(DiagSlot::kUpdateStatus, "pass", std::move(d));
}

// Finds the host and port to dial. Text without a scheme is no URI to the parser and gives
// nothing.
std::optional<HostPort> ServiceHostPort(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u || !u->has_authority()) return std::nullopt;
  HostPort hp;
  // host_name() is empty when the host is a numeric address, so the host as written is used
  // instead.
  hp.host = u->host_name().empty() ? std::string(u->host()) : std::string(u->host_name());
  // For IPv6 the written host includes brackets; this takes the bare address, and JoinHostPort
  // puts the brackets back for display.
  if (u->host_type() == boost::urls::host_type::ipv6) hp.host = u->host_address();
  if (hp.host.empty()) return std::nullopt;
  // A port in the address wins over the scheme's. An empty or too large one reads as 0 and is
  // refused below.
  if (u->has_port()) {
    hp.port = u->port_number();
  } else {
    const std::string scheme = util::ToLower(std::string(u->scheme()));
    if (scheme == "https" || scheme == "wss") hp.port = 443;
    else if (scheme == "http" || scheme == "ws") hp.port = 80;
  }
  if (hp.port <= 0) return std::nullopt;
  return hp;
}

std::string JoinHostPort(const std::string& host, int port) {
  // A colon in the host means an IPv6 address; without brackets its end would run into the port:
  // "::1" and 443 give "[::1]:443".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Tests only that a TCP connection can be made; no request is sent, so "pass" says nothing about
// the server's replies.
DiagCheck InternetCheck(const std::string& clubURL, const DiagProbes& probes) {
  auto hp = ServiceHostPort(clubURL);
  if (!hp) {
    return MakeDiagCheck(DiagSlot::kInternet, "fail",
                         {"The VORQ server's address " + clubURL + " is not a usable web address."},
                         "Correct the VORQ server's address this program was started with.");
  }
  const std::string addr = JoinHostPort(hp->host, hp->port);
  // The probe answers with an error or with nothing, so an empty answer is success. err is still
  // in scope in the else branch, which quotes its text.
  if (auto err = probes.dial(hp->host, hp->port); !err) {
    return MakeDiagCheck(DiagSlot::kInternet, "pass", {"Reached the VORQ server at " + addr + "."});
  } else {
    return MakeDiagCheck(
        DiagSlot::kInternet, "fail", {"Could not reach the VORQ server at " + addr + ": " + err->text},
        "VORQLogger could not reach the VORQ server. If a web browser on this computer can reach the internet but "
        "VORQLogger cannot, the app itself is being blocked from the network, which on a Mac points to an app-signing "
        "or permissions problem. If a browser also cannot reach " +
            hp->host + ", the VORQ server may be temporarily unavailable rather than a problem on your end.");
  }
}

// Takes the address apart from the top byte down: 0xC0A80105 gives 192, 168, 1 and 5. A negative
// prefix, which stands for a mask that is no run of leading ones, is shown as 32.
std::string FormatNetwork(const DiagNetwork& n) {
  const std::uint32_t a = n.address;
  return fmt::format("{}.{}.{}.{}/{}", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, n.prefix < 0 ? 32 : n.prefix);
}

// A listing that failed and one that came back empty are both warnings, but only the empty one
// gets the hint about a missing network.
DiagCheck NetworkInterfacesCheck(const DiagProbes& probes) {
  auto nets = probes.networks();
  if (!nets) {
    return MakeDiagCheck(DiagSlot::kNetworkInterfaces, "warn",
                         {"Could not list network interfaces: " + nets.error().message()});
  }
  if (nets->empty()) {
    return MakeDiagCheck(DiagSlot::kNetworkInterfaces, "warn",
                         {"No active network interface with an IPv4 address was found."},
                         "This computer does not appear to be on a network, so it cannot reach a networked radio.");
  }
  // One line per interface, in order of first appearance.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const DiagNetwork& n : *nets) {
    // Searches by name, so the addresses of one interface are joined even when others are listed
    // in between: eth0, tun0, eth0 gives two lines, eth0 first.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == n.iface; });
    if (it == lines.end()) lines.emplace_back(n.iface, FormatNetwork(n));
    else it->second += ", " + FormatNetwork(n);
  }
  std::vector<std::string> d{"This computer's network addresses:"};
  for (auto& [iface, text] : lines) d.push_back(iface + ": " + text);
  return MakeDiagCheck(DiagSlot::kNetworkInterfaces, "pass", std::move(d));
}

}  // namespace vorq::app
