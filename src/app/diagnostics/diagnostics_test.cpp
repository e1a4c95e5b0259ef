/*
 * Exercises the report and its checks with made-up clocks, probes, browser output and log writers,
 * so no test here opens a connection or starts a browser. Only the version folder test touches the
 * disk, in a temporary folder of its own. The last test runs a partly filled table through
 * RunDiagnostics and compares the text, the logged lines and the JSON with one another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/diagnostics/report.hpp"
#include "app/diagnostics/shell_checks.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

TEST(DiagnosticsTest, UTCOffsetAndVersions) {
  EXPECT_EQ(FormatUTCOffset(19800), "+05:30");
  // Zero takes the plus sign.
  EXPECT_EQ(FormatUTCOffset(0), "+00:00");
  EXPECT_EQ(FormatUTCOffset(-10800), "-03:00");
  // The sign is split off before dividing: 34200 / 3600 is 9, and the remaining 1800 seconds are
  // 30 minutes.
  EXPECT_EQ(FormatUTCOffset(-34200), "-09:30");
  EXPECT_EQ(DiagTimeZoneLine("IST", 19800), "Time zone: IST (UTC+05:30)");

  // A single number is no version; at least two parts are needed.
  EXPECT_FALSE(ParseVersionParts("120"));
  EXPECT_FALSE(ParseVersionParts("1.x"));
  EXPECT_FALSE(ParseVersionParts("1..2"));
  // The parts are read as unsigned numbers, so a minus sign is refused.
  EXPECT_FALSE(ParseVersionParts("-1.2"));
  EXPECT_EQ(*ParseVersionParts("120.0.6099"), (std::vector<std::uint64_t>{120, 0, 6099}));

  // The process id keeps test processes running at the same time out of each other's folder; the
  // removal below clears what an earlier run may have left.
  const fs::path dir = fs::temp_directory_path() / ("vorq-diag-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Each name tests one rule. "9.99.99" would win a comparison as text but loses as numbers,
  // "120.0" is a prefix of "120.0.1" and so smaller, and "Locales" and "121.a" do not parse.
  for (const char* d : {"119.0.1", "120.0", "120.0.1", "9.99.99", "Locales", "121.a"}) fs::create_directories(dir / d);
  // The highest number of all, but on a plain file, so it must be passed over.
  std::ofstream(dir / "122.0.0") << "a file, not a folder";
  std::ofstream(dir / "chrome") << "";
  EXPECT_EQ(HighestVersionDirName(dir.string()), "120.0.1");
  EXPECT_EQ(HighestVersionDirName((dir / "missing").string()), "");
  // With no function to ask the browser, the folder names alone decide.
  EXPECT_EQ(BrowserVersion((dir / "chrome").string(), {}), "120.0.1");
  // No version folders beside it: what the browser itself prints.
  const std::string debian = (dir / "Locales" / "chromium").string();
  // Holds more than one version-like word: the final "12.4" would parse too, so the test also
  // shows that the first match wins.
  auto prints = [](const std::string&) -> std::optional<std::string> {
    return "Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.4\n";
  };
  EXPECT_EQ(DiagBrowserLine(debian, prints), debian + " (120.0.6099.224)");
  // A browser that gives no output still gets its line, with the path kept.
  EXPECT_EQ(DiagBrowserLine(debian, [](const std::string&) { return std::optional<std::string>(); }),
            debian + " (version unknown)");
  EXPECT_EQ(DiagBrowserLine("", prints), "(not launched by VORQLogger)");
  fs::remove_all(dir);
}

TEST(DiagnosticsTest, UpdateStatusBranches) {
  // Fixes the installed build, so that the cases below differ only in the release check's result.
  // The third argument is the build time, shown in the first line; the fourth is the commit date,
  // compared with the release.
  const auto check = [](std::optional<update::CheckResult> r) {
    return UpdateStatusCheck(r, "v1.3.3", "2026-12-07T15:42:01Z", "2026-12-07T15:32:08Z");
  };
  auto c = check(std::nullopt);
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail[0], "Installed: v1.3.3 (built 2026-12-07T15:42:01Z)");
  EXPECT_EQ(c.detail[1], "Update check: not completed yet (it runs shortly after startup).");
  // An error decides the status before the other fields are looked at.
  EXPECT_EQ(check(update::CheckResult{.error = "HTTP 500"}).status, "warn");
  c = check(update::CheckResult{.available = true, .latestVersion = "v1.4.0", .latestDate = "2027-01-02"});
  EXPECT_EQ(c.detail[1], "A newer version is available: v1.4.0 (released 2027-01-02).");
  // Released on 1 November, before the commit of 7 December, so the build counts as newer.
  EXPECT_EQ(check(update::CheckResult{.latestVersion = "v1.3.2", .latestDate = "2026-11-01"}).detail[1],
            "This build is newer than the latest release (v1.3.2), so there is nothing to update to.");
  // Released the day after the commit, so the build is not ahead and the release counts as the
  // installed one.
  EXPECT_EQ(check(update::CheckResult{.latestVersion = "v1.3.3", .latestDate = "2026-12-08"}).detail[1],
            "This is the latest release (v1.3.3).");
  // A date that cannot be parsed never makes a build count as ahead.
  EXPECT_FALSE(BuildIsAheadOfRelease("not a date", "2026-01-01"));
}

TEST(DiagnosticsTest, InternetAndNetworks) {
  // No port in the address, so the scheme supplies it; the next address names its own.
  EXPECT_EQ(ServiceHostPort("https://vorqtelegraph.org")->port, 443);
  EXPECT_EQ(ServiceHostPort("http://127.0.0.1:8080/x")->port, 8080);
  EXPECT_FALSE(ServiceHostPort("not a url"));
  DiagProbes p;
  std::string dialed;
  // Records where the check wanted to connect and then fails, which tests the derived port and the
  // failure text in one go.
  p.dial = [&](const std::string& h, int port) -> std::optional<DiagDialError> {
    dialed = JoinHostPort(h, port);
    return DiagDialError{std::make_error_code(std::errc::timed_out), "timed out"};
  };
  auto c = InternetCheck("https://vorqtelegraph.org/", p);
  EXPECT_EQ(dialed, "vorqtelegraph.org:443");
  EXPECT_EQ(c.status, "fail");
  EXPECT_EQ(c.detail[0], "Could not reach the VORQ server at vorqtelegraph.org:443: timed out");
  EXPECT_NE(c.hint.find("cannot reach vorqtelegraph.org, the VORQ server"), std::string::npos);

  // The two eth0 entries are kept apart by tun0 on purpose: they must still end up on one line, at
  // the place of the first. 0xC0A80105 reads byte by byte as 192.168.1.5.
  p.networks = [] {
    return util::Result<std::vector<DiagNetwork>>(std::vector<DiagNetwork>{
        {"eth0", 0xC0A80105, 24}, {"tun0", 0x64656667, 32}, {"eth0", 0x0A000001, 8}});
  };
  c = NetworkInterfacesCheck(p);
  EXPECT_EQ(c.status, "pass");
  EXPECT_EQ(c.detail, (std::vector<std::string>{"This computer's network addresses:",
                                                "eth0: 192.168.1.5/24, 10.0.0.1/8", "tun0: 100.101.102.103/32"}));
  // An empty list is a successful answer, yet still a warning; the next case is a listing that
  // failed.
  p.networks = [] { return util::Result<std::vector<DiagNetwork>>(std::vector<DiagNetwork>{}); };
  EXPECT_EQ(NetworkInterfacesCheck(p).status, "warn");
  p.networks = []() -> util::Result<std::vector<DiagNetwork>> { return util::fail("getifaddrs: denied"); };
  EXPECT_EQ(NetworkInterfacesCheck(p).detail[0], "Could not list network interfaces: getifaddrs: denied");
}

TEST(DiagnosticsTest, ReportKeepsEveryPlaceAndRenders) {
  DiagnosticChecks checks;
  // Added first but expected last in the report: the slot sets the order, not the order of adding.
  // The empty names are filled in by RunDiagnostics.
  checks.add(DiagSlot::kTeams, [](const DiagContext&) { return DiagCheck{"", "fail", {"a", "b"}, "do this"}; });
  checks.add(DiagSlot::kEnvironment, [](const DiagContext&) { return DiagCheck{"", "pass", {"x"}, ""}; });
  checks.add(DiagSlot::kCrashRecords, [](const DiagContext&) -> DiagCheck { throw std::runtime_error("boom"); });
  // The extra 250 milliseconds must vanish from both the heading and generatedAt.
  const util::SysTime t = util::SysTime(std::chrono::seconds(1796400000)) + std::chrono::milliseconds(250);
  int appended = 0;
  std::vector<std::string> logged;
  auto r = RunDiagnostics(checks, DiagnosticsEnv{.now = [t] { return t; },
                                                 .probes = {},
                                                 .appendToLog = [&](const std::vector<std::string>& lines) -> util::Result<std::string> {
                                                   ++appended;
                                                   logged = lines;
                                                   return std::string("/logs/vorqlogger.log");
                                                 }});
  // Three checks were added, yet all eleven places are reported.
  ASSERT_EQ(r.checks.size(), 11u);
  for (std::size_t i = 0; i < r.checks.size(); ++i) EXPECT_EQ(r.checks[i].name, kDiagCheckNames[i]);
  EXPECT_EQ(r.checks[1].status, "fail");  // a place no room filled
  EXPECT_EQ(r.checks[2].detail[0], "The check could not run: boom");
  EXPECT_EQ(r.generatedAt, "2026-12-04T16:00:00Z");
  EXPECT_TRUE(r.logged);
  // The log writer gets the whole report in one call, not one call per check.
  EXPECT_EQ(appended, 1);
  EXPECT_EQ(fmt::format("{}", fmt::join(logged, "\n")), r.text) << "the log gets the report's lines";
  // The Environment check has no hint, so a blank line follows its detail directly.
  EXPECT_TRUE(r.text.starts_with("VORQLogger Diagnostics\nGenerated: 2026-12-04 16:00:00 UTC\n\n[PASS] Environment\n    x\n\n"));
  // The list of lines ends with an empty one, which after joining leaves a single line feed at the
  // end.
  EXPECT_TRUE(r.text.ends_with("[FAIL] Teams\n    a\n    b\n    Hint: do this\n")) << r.text;
  auto v = DiagnosticsResultJSON(r).as_object();
  // Index 10 is the last place, Teams; its two detail lines become one string.
  EXPECT_EQ(v.at("checks").as_array()[10].as_object().at("detail").as_string(), "a\nb");
  EXPECT_FALSE(v.at("checks").as_array()[0].as_object().contains("hint"));

  // No log folder: not logged, no path.
  r = RunDiagnostics(checks, DiagnosticsEnv{.now = [t] { return t; }, .probes = {}, .appendToLog = [](const std::vector<std::string>&) -> util::Result<std::string> {
                                              return util::fail("no diagnostic log directory configured");
                                            }});
  // A failing log writer costs the report only its log entry; the run itself still returns.
  EXPECT_FALSE(r.logged);
  EXPECT_FALSE(DiagnosticsResultJSON(r).as_object().contains("logPath"));
}

}  // namespace
}  // namespace vorq::app
