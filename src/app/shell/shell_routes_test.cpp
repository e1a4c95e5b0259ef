/*
 * Runs the shell's HTTP handlers in process: a test builds a handler, passes it a request body
 * through one helper and compares the status and often the exact text of the answer. The fixture
 * gives each test its own folder and its own service. Browser, link opener and file dialog are
 * replaced by shell scripts in that folder, which record their arguments so that the test can read
 * back what was launched. Tests that save settings build a second shell, store a settings path
 * inside the folder and only then load the settings, because the path must be known before
 * loading.
 */
#include "app/shell/shell_routes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/shell_service.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "update/manifest_host_testing.hpp"
#include "util/json.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Holds what a handler left in its response, copied out so it outlives the request and response
// objects.
struct Answer {
  unsigned status;
  std::string body;
  // Dereferences the parse result unchecked, so it may only be used on a body that must be JSON;
  // the plain-text refusals are compared through body instead.
  json::value json() const { return *util::json::parse(body); }
};

// The request carries a method and a body but no URL, query or headers, so this suits only
// handlers that work from the body or need no input. The method is POST even for handlers that
// merely read.
Answer call(const web::Handler& h, const std::string& body = "") {
  web::Request r;
  r.msg.method(web::http::verb::post);
  r.msg.body() = body;
  web::Response w;
  h(r, w);
  return {w.status, w.body};
}

// A shell over kernel parts of its own.
struct Shell {
  // Member order matters: the service is built from the two members above it and is destroyed
  // before them, so its destructor can still stop release checks while the kernel parts exist.
  KernelParts parts;
  util::QuitSignal quit;
  ShellService service{parts.kernel(), quit};
};

// The shell is built with the fixture object, before SetUp runs, and is held by pointer so that a
// test can replace it with one that has other paths.
class ShellHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("shell-handlers-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left behind; an old .args file
    // would otherwise be read as this run's result.
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    LoadSettings(app->parts.settings, app->parts.paths);
  }
  void TearDown() override {
    std::ofstream(dir / "stop");
    app.reset();
    fs::remove_all(dir);
  }
  // A stand-in program recording its arguments in <dir>/<name>.args.
  std::string script(const std::string& name, const std::string& body = "") {
    // The script writes its arguments to a .tmp file and renames it, so a reader that sees the
    // .args file sees all of it. Recording comes before the extra body, which may loop or exit
    // with an error. Each argument ends in a newline, which lets a test match a whole argument
    // such as "--window-size=900,600\n".
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '" << p.string() << ".tmp'\nmv '"
                     << p.string() << ".tmp' '" << p.string() << ".args'\n"
                     << body << "\n";
    // The stream above was a temporary and is already closed here; a script still open for writing
    // could not be executed.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // The program starts in its own time, so this polls for up to 300 × 10 ms, about 3 seconds. If
  // the file never appears the result is empty text and the caller's comparison fails. A file from
  // an earlier run of the same script is returned at once.
  std::string args(const std::string& name) {
    const fs::path p = dir / (name + ".args");
    for (int i = 0; i < 300 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir;
  std::unique_ptr<Shell> app = std::make_unique<Shell>();
};

TEST_F(ShellHandlersTest, ConstantsAreTheSameTablesOnEveryCall) {
  auto h = handleGetConstants();
  // The second round shows that answering does not use up or change the tables.
  for (int i = 0; i < 2; ++i) {
    auto v = call(h).json().as_object();
    // Indexing a JSON object with a missing key adds a null, and as_array then throws, so a table
    // that has gone missing fails the test here.
    auto& std = v["standardBands"].as_array();
    ASSERT_EQ(std.size(), 12u);
    EXPECT_EQ(std.front(), "6m");
    EXPECT_EQ(std[10], "160m");
    EXPECT_EQ(std.back(), "ALL");
    auto& states = v["usStates"].as_array();
    ASSERT_EQ(states.size(), 54u);
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end(),
                               [](const json::value& a, const json::value& b) { return a.as_string() < b.as_string(); }));
    EXPECT_EQ(v["canadianProvinces"].as_array().size(), 13u);
    EXPECT_EQ(v["validBands"].as_array().size(), 16u);
    // Comparing the serialized text fixes the order of the keys and the form of the numbers as
    // well as their values.
    EXPECT_EQ(util::json::toText(v["bandFreqRanges"].as_object()["30m"]), R"({"min":10.1,"max":10.15})");
    EXPECT_EQ(util::json::toText(v["spcCountryMap"].as_object()["usDefault"]),
              R"({"country":"United States","dxcc":"291"})");
  }
}

TEST_F(ShellHandlersTest, WindowOpenRefusesForeignPaths) {
  auto h = handleOpenWindow(app->service);
  // A row with an empty text checks the status alone. The second slash in
  // "//evil.example/index.html" would make a browser read a host name, and leaflet.js belongs to
  // the program but is not an HTML page, so both are refused.
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
  } cases[] = {
      {R"({"path":""})", 400, "path is required\n"},
      {R"({})", 400, "path is required\n"},
      {R"({"path":"@evil.example/x"})", 400, "path must name a page of this program\n"},
      {R"({"path":"//evil.example/index.html"})", 400, "path must name a page of this program\n"},
      {R"({"path":"/nothere.html"})", 400, "path must name a page of this program\n"},
      {R"({"path":"/vendor/leaflet/leaflet.js"})", 400, "path must name a page of this program\n"},
      {R"({"path":"/index.html"})", 200, ""},
      {"{bad", 400, ""},
  };
  for (const auto& c : cases) {
    auto a = call(h, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    if (!c.text.empty()) {
      EXPECT_EQ(a.body, c.text) << c.body;
    }
  }
  // The query and fragment are cut off before the page is looked up, leaving "/index.html". The
  // next path holds single backslashes, which browsers treat like slashes in web addresses.
  EXPECT_TRUE(isOwnPagePath("/index.html?x=1#top"));
  EXPECT_FALSE(isOwnPagePath("/index.html\\..\\x"));
  // No browser: the launcher's reason reaches the page.
  EXPECT_EQ(call(h, R"({"path":"/index.html"})").body,
            "{\"success\":false,\"error\":\"no Chromium browser found. Install Chromium (the Debian package chromium: sudo apt install chromium)\"}\n");
}

TEST_F(ShellHandlersTest, WindowOpenFillsDefaultSizesAndReportsOpenWindows) {
  const std::string browser = script("browser", "while [ ! -f '" + (dir / "stop").string() + "' ]; do sleep 0.02; done");
  app->service.childWindows().setBrowser({browser, {}, 8555, (dir / "run").string()});
  auto h = handleOpenWindow(app->service);
  // Only the width is given, so 900 is kept and the missing height is filled in.
  auto first = call(h, R"({"path":"/index.html","width":900})").json().as_object();
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["alreadyOpen"], false);
  EXPECT_EQ(first["openWindowId"], "");
  EXPECT_EQ(first["raised"], false);
  EXPECT_EQ(first["accessibilityPane"], "");
  EXPECT_NE(args("browser").find("--window-size=900,600\n"), std::string::npos);  // no row: height 600

  // The same page maps to the same window id, "index" for "/index.html", so no second window is
  // started and the answer names the open one.
  auto again = call(h, R"({"path":"/index.html"})").json().as_object();
  EXPECT_EQ(again["alreadyOpen"], true);
  EXPECT_EQ(again["openWindowId"], "index");
  EXPECT_EQ(again["raised"], false);  // no desktop to raise it on
}

TEST_F(ShellHandlersTest, OpenURLAcceptsOnlyHttps) {
  app->service.opener = platform::SystemOpener(script("xdg-open"));
  auto h = handleOpenExternalURL(app->service);
  for (const char* body : {R"({"url":"http://example.com"})", R"({"url":"HTTPS://example.com"})",
                           R"({"url":"https:/"})", R"x({"url":"javascript:alert(1)"})x", R"({"url":""})"}) {
    auto a = call(h, body);
    EXPECT_EQ(a.status, 400u) << body;
    EXPECT_EQ(a.body, "Only https:// URLs are allowed\n");
  }
  // "https://" alone is passed on; with no browser a link goes to the system.
  EXPECT_EQ(call(h, R"({"url":"https://","system":false})").body, "{\"success\":true}\n");
  EXPECT_EQ(args("xdg-open"), "https://\n");
  // Without this, the next args() call would find the first link's file and return before the
  // second program had run.
  fs::remove(dir / "xdg-open.args");
  EXPECT_EQ(call(h, R"({"url":"https://www.qrz.com/db/K1ABC","system":true})").body, "{\"success\":true}\n");
  EXPECT_EQ(args("xdg-open"), "https://www.qrz.com/db/K1ABC\n");

  // A program that cannot be started is reported inside the JSON answer with the system's own
  // reason, unlike a refused address, which gets status 400.
  app->service.opener = platform::SystemOpener((dir / "none").string());
  auto failed = call(h, R"({"url":"https://x.example","system":true})").json().as_object();
  EXPECT_EQ(failed["success"], false);
  EXPECT_NE(failed["error"].as_string().find("no such file or directory"), std::string::npos);
}

TEST_F(ShellHandlersTest, ClockAnswersTheApplicationTime) {
  // The anchor is 7 March 2027, 14:03:09. The time keeps its leading zeros and ends in Z, while
  // the date is month/day/year without padding.
  app->parts.clock.setAnchor(util::SysTime(std::chrono::sys_days(std::chrono::year(2027) / 3 / 7) + 14h + 3min + 9s));
  EXPECT_EQ(call(handleGetCurrentTime(app->service)).body, "\"14:03:09Z\"\n");
  EXPECT_EQ(call(handleGetCurrentDate(app->service)).body, "\"3/7/2027\"\n");
}

TEST_F(ShellHandlersTest, VersionListsEveryKeyAsText) {
  // Fixed paths make the log fields predictable. A non-empty award log path is what turns
  // awardLogMode to "standalone"; with the null locations further down it is "integrated".
  struct FixedLogs final : LogLocations {
    std::string openLogPath() const override { return "/logs/day.adi"; }
    std::vector<std::string> recentLogs() const override { return {}; }
    std::string awardLogPath() const override { return "/logs/awards.adi"; }
  };
  auto v = call(handleGetVersion(app->service, std::make_shared<FixedLogs>())).json().as_object();
  for (const char* k : {"version", "commitSHA", "commitDate", "treeSHA", "buildDate", "appVersion", "appName",
                        "description", "platform", "copyright", "executablePath", "awardApplicationsPath",
                        "settingsFilePath", "teamsFolderPath", "logFilePath", "awardLogMode", "awardLogPath",
                        "platformVariant"}) {
    // Must come before the indexing on the next line, which would itself add a missing key.
    ASSERT_TRUE(v.contains(k)) << k;
    EXPECT_TRUE(v[k].is_string()) << k;
  }
  // These are literal copies of values built into the program, so a new version or commit date has
  // to be entered here too.
  EXPECT_EQ(v["version"], "v1.3.3-preview1");
  EXPECT_EQ(v["commitDate"], "2026-12-07T15:32:08Z");
  EXPECT_EQ(v["appName"], "VORQLogger v2");
  EXPECT_EQ(v["logFilePath"], "/logs/day.adi");
  EXPECT_EQ(v["awardLogMode"], "standalone");
  EXPECT_EQ(v["awardLogPath"], "/logs/awards.adi");
  auto none = call(handleGetVersion(app->service, std::make_shared<NullLogLocations>())).json().as_object();
  EXPECT_EQ(none["awardLogMode"], "integrated");
  EXPECT_EQ(none["awardLogPath"], "");
  EXPECT_EQ(v["commitSHA"].as_string().size(), 7u);
  EXPECT_EQ(v["treeSHA"].as_string().size(), 7u);
}

// With logging off the body is not even parsed, so broken JSON gets 204. With logging on, broken
// JSON or an "events" value that is no array gets 400, but a stray element such as the 3 is
// tolerated.
TEST_F(ShellHandlersTest, ClientLogIsReadOnlyWhileLogging) {
  auto h = handleClientLog();
  logger::Init(false);
  EXPECT_EQ(call(h, "{bad").status, 204u);
  logger::Init(true);
  EXPECT_EQ(call(h, "{bad").status, 400u);
  EXPECT_EQ(call(h, R"({"events":"x"})").status, 400u);
  EXPECT_EQ(call(h, R"({"events":[{"kind":"error","msg":"x"},3]})").status, 204u);
  // The logger is shared by the whole process, so it is switched off again for the tests that
  // follow.
  logger::Init(false);
}

TEST_F(ShellHandlersTest, BrowseAndMkdirAnswerInJson) {
  fs::create_directories(dir / "logs" / "sub");
  std::ofstream(dir / "logs" / "a.adi") << "x";
  auto browse = handleFileBrowse(std::make_shared<NullLogLocations>());
  // The path is put in through the JSON serializer so that any character in the temporary folder's
  // name is escaped correctly.
  auto ok = call(browse, json::serialize(json::object{{"path", (dir / "logs").string()}, {"filter", "*.adi"}}));
  EXPECT_EQ(ok.status, 200u);
  auto v = ok.json().as_object();
  EXPECT_EQ(v["success"], true);
  EXPECT_EQ(v["defaultName"], "file.adi");
  EXPECT_FALSE(v.contains("error"));
  // The filter applies to files only: "sub" does not match *.adi and is still listed. It also
  // comes before "a.adi", so folders lead regardless of the alphabet.
  ASSERT_EQ(v["entries"].as_array().size(), 2u);
  EXPECT_EQ(v["entries"].as_array()[0].as_object()["name"], "sub");

  // A folder that cannot be read is an answer with success false and null entries; only a body
  // that is not JSON gets status 400.
  auto missing = call(browse, json::serialize(json::object{{"path", (dir / "gone").string()}})).json().as_object();
  EXPECT_EQ(missing["success"], false);
  EXPECT_TRUE(missing["entries"].is_null());
  EXPECT_EQ(call(browse, "nope").status, 400u);

  auto mkdir = handleFileMkdir();
  const std::string body = json::serialize(json::object{{"path", (dir / "logs").string()}, {"name", "new"}});
  auto made = call(mkdir, body).json().as_object();
  EXPECT_EQ(made["success"], true);
  EXPECT_EQ(made["path"].as_string(), (dir / "logs" / "new").string());
  // The same request again must fail, since the folder now exists, and the answer then has an
  // error in place of a path.
  auto twice = call(mkdir, body).json().as_object();
  EXPECT_EQ(twice["error"], "A folder or file named \"new\" already exists here");
  EXPECT_FALSE(twice.contains("path"));
  EXPECT_EQ(call(mkdir, R"({"path":"/tmp","name":".."})").json().as_object()["error"],
            "That is not a valid folder name");
}

TEST_F(ShellHandlersTest, FileDialogTellsAFailureFromACancel) {
  const char* d = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may not survive the changes to the
  // environment below. The variable belongs to the whole process and is put back at the end.
  std::optional<std::string> saved = d ? std::optional<std::string>(d) : std::nullopt;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The body is not JSON, yet the answer is about the display: the missing display is reported
  // ahead of any fault in the body.
  EXPECT_EQ(call(handleFileDialog(app->service, std::make_shared<NullLogLocations>()), "not json").body,
            "{\"success\":false,\"path\":\"\",\"error\":\"no display to show the file dialog on\"}\n");
  ::setenv("DISPLAY", ":99", 1);
  // No X server needs to run on :99. The variable only has to be set, as the script never connects
  // to it.
  app->service.dialogs = platform::Dialogs(script("zenity", "echo /home/op/log.adi"));
  EXPECT_EQ(call(handleFileDialog(app->service, std::make_shared<NullLogLocations>()), R"({"mode":"open"})").body,
            "{\"success\":true,\"path\":\"/home/op/log.adi\"}\n");
  EXPECT_NE(args("zenity").find("--title=Open File\n"), std::string::npos);
  // Exit code 1 without a path is how the dialog program reports a cancel. The separate name keeps
  // its record apart from the first script's.
  app->service.dialogs = platform::Dialogs(script("zenity-cancel", "exit 1"));
  EXPECT_EQ(call(handleFileDialog(app->service, std::make_shared<NullLogLocations>()), R"({"mode":"save"})").body,
            "{\"success\":false,\"path\":\"\",\"error\":\"cancelled\"}\n");
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  else ::unsetenv("DISPLAY");
}

TEST_F(ShellHandlersTest, FileDialogStartsWhereTheLogsAre) {
  struct Logs final : LogLocations {
    std::string open;
    std::vector<std::string> recent;
    std::string openLogPath() const override { return open; }
    std::vector<std::string> recentLogs() const override { return recent; }
    std::string awardLogPath() const override { return {}; }
  };
  const char* d = std::getenv("DISPLAY");
  std::optional<std::string> saved = d ? std::optional<std::string>(d) : std::nullopt;
  ::setenv("DISPLAY", ":99", 1);
  app->service.dialogs = platform::Dialogs(script("zenity", "exit 1"));
  // The starting folder is that of the open log, else that of the first recent log, else none is
  // passed. For "/field/day.adi" the argument is "/field/": the closing slash names a folder and
  // preselects no file.
  const struct {
    std::string open;
    std::vector<std::string> recent;
    std::string start;  // the dialog's --filename argument; empty: none
  } cases[] = {
      {"/field/day.adi", {"/old/a.adi"}, "--filename=/field/\n"},
      {"", {"/old/a.adi", "/older/b.adi"}, "--filename=/old/\n"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto logs = std::make_shared<Logs>();
    logs->open = c.open;
    logs->recent = c.recent;
    // The handler answers after the dialog program has exited, so the .args file already belongs
    // to this case even though the earlier one was not removed.
    call(handleFileDialog(app->service, logs), R"({"mode":"open"})");
    const std::string got = args("zenity");
    if (c.start.empty()) {
      EXPECT_EQ(got.find("--filename="), std::string::npos) << got;
    } else {
      EXPECT_NE(got.find(c.start), std::string::npos) << c.open << ": " << got;
    }
  }
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  else ::unsetenv("DISPLAY");
}

TEST_F(ShellHandlersTest, ReleaseCheckReadsTheManifestAddressSettingAtEachCheck) {
  // Serves the manifests on a local address; a path not listed here, such as /gone.json below, is
  // answered with 404. VORQLOGGER_UPDATE_URL must not be set when this runs, since it takes
  // precedence over the setting under test.
  update::testing::ManifestHost host({{"/latest.json", {200, R"({"version":"v9.9.9","date":"2026-12-08"})"}},
                                      {"/old.json", {200, R"({"version":"v1.0.0","date":"2020-01-01"})"}}});
  const fs::path file = dir / "vorqlogger-settings.json";
  app = std::make_unique<Shell>();
  // Stored before LoadSettings, so that later changes are written to this file and can be checked
  // there.
  app->parts.paths.store(std::make_shared<const PathState>(PathState{file.string(), dir.string(), nullptr}));
  LoadSettings(app->parts.settings, app->parts.paths);
  // ASSERT_TRUE needs a function returning void and on failure leaves only this lambda, not the
  // test.
  auto setAddress = [&](const std::string& url) {
    ASSERT_TRUE(app->parts.settings.UpdateConfig([&](config::Config& c) {
      c.updateManifestURL = url;
      return util::Status{};
    }));
  };
  auto fileText = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(app->parts.settings.LoadConfig()->UpdateManifestURL(), config::kDefaultUpdateManifestURL);
  // No check has run yet, so the status is that of a default result.
  EXPECT_EQ(call(handleGetUpdateStatus(app->service)).body, "{\"available\":false}\n");

  setAddress(host.url("/latest.json"));
  EXPECT_NE(fileText().find("\"updateManifestURL\": \"" + host.url("/latest.json") + "\""), std::string::npos);
  // The manifest is newer by either measure: v9.9.9 against v1.3.3-preview1, and 2026-12-08
  // against a commit date of 2026-12-07.
  auto checked = call(handleCheckForUpdate(app->service)).json().as_object();
  EXPECT_EQ(checked["available"], true);
  EXPECT_EQ(checked["latestVersion"], "v9.9.9");
  EXPECT_EQ(call(handleGetUpdateStatus(app->service)).json().as_object()["latestVersion"], "v9.9.9");

  setAddress(host.url("/gone.json"));  // taken at the next check, no restart
  auto failed = call(handleCheckForUpdate(app->service)).json().as_object();
  EXPECT_EQ(failed["available"], false);
  EXPECT_EQ(failed["error"], "HTTP 404");
  EXPECT_FALSE(failed.contains("latestVersion"));  // a failure replaces the earlier success

  // Not http(s), or the published address itself: the default, not stored.
  for (const std::string& url : {std::string("ftp://127.0.0.1/latest.json"), std::string("not a url"),
                                std::string("http:///latest.json"), std::string(config::kDefaultUpdateManifestURL)}) {
    // Saving such an address succeeds, but the value is dropped. On the first pass the file still
    // holds the /gone.json address, so the check also shows that an earlier entry is removed.
    setAddress(url);
    EXPECT_EQ(app->parts.settings.LoadConfig()->UpdateManifestURL(), config::kDefaultUpdateManifestURL) << url;
    EXPECT_EQ(fileText().find("updateManifestURL"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace vorq::app

namespace vorq::app {
namespace {

TEST_F(ShellHandlersTest, GeometryIsSavedOnlyWhenSensible) {
  // A settings file to save into.
  app = std::make_unique<Shell>();
  app->parts.paths.store(std::make_shared<const PathState>(
      PathState{(dir / "vorqlogger-settings.json").string(), dir.string(), nullptr}));
  LoadSettings(app->parts.settings, app->parts.paths);
  auto h = handleSaveWindowGeometry(app->service);
  // Returns a copy taken from the current settings, or nothing when the window has no row, so each
  // call sees the latest save.
  auto stored = [&](const std::string& id) -> std::optional<config::WindowGeometry> {
    auto cfg = app->parts.settings.LoadConfig();
    auto it = cfg->windows.find(id);
    if (it == cfg->windows.end()) return std::nullopt;
    return it->second;
  };
  // -9999 is the lowest x that is still saved; the request below with -10000 is ignored.
  EXPECT_EQ(call(h, R"({"windowId":"logentry","x":-9999,"y":20,"width":600,"height":400})").status, 204u);
  ASSERT_TRUE(stored("logentry"));
  EXPECT_EQ(stored("logentry")->x, -9999);
  EXPECT_EQ(stored("logentry")->width, 600);

  // Ignored geometry is also answered with 204, so only the stored row tells the difference: a
  // save would have changed the width from 600 to 700 or 0.
  EXPECT_EQ(call(h, R"({"windowId":"logentry","x":-10000,"y":20,"width":700,"height":400})").status, 204u);
  EXPECT_EQ(call(h, R"({"windowId":"logentry","x":5,"y":5,"width":0,"height":400})").status, 204u);
  EXPECT_EQ(stored("logentry")->width, 600);  // neither was saved

  auto bad = call(h, R"({"windowId":"","width":1,"height":1})");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "windowId is required\n");
  EXPECT_EQ(call(h, "{x").body, "Invalid JSON\n");
  // A field of the wrong type counts as invalid JSON, just like text that cannot be parsed.
  EXPECT_EQ(call(h, R"({"windowId":"a","x":"left"})").body, "Invalid JSON\n");

  auto reset = handleResetWindowGeometry(app->service);
  // The reset accepts an empty body, so the screen size is optional, but a body that is present
  // must parse.
  EXPECT_EQ(call(reset, "").body, "{\"success\":true}\n");
  EXPECT_EQ(call(reset, R"({"availWidth":1920,"availHeight":1080})").body, "{\"success\":true}\n");
  EXPECT_EQ(call(reset, "[").body, "invalid request body\n");
}

}  // namespace
}  // namespace vorq::app
