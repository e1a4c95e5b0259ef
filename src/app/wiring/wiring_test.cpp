#include "app/wiring/wiring.hpp"

#include "app/app.hpp"
#include "app/core/api.hpp"
#include "app/shell/api.hpp"
#include "awards/rules.hpp"
#include "util/task.hpp"
#include "web/route_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace vorq::app {
namespace {

// The lines of a checked-in route list ("METHOD /api/path"), without
// comments and blank lines.
std::vector<std::string> routeList(const char* name) {
  std::ifstream in(std::string(VORQ_SOURCE_DIR) + "/tests/" + name);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The application object with the core and the shell that start-up makes
// before it wires the rooms.
struct Program {
  App app;
  std::shared_ptr<CoreService> core = std::make_shared<CoreService>(app.kernel());
  std::shared_ptr<ShellService> shell = std::make_shared<ShellService>(app.kernel(), app.quit);
  ModuleSet wire(const WireOptions& opts = {}) { return Wire(app, core, shell, opts); }
};

std::string key(std::string_view method, std::string_view path) {
  return std::string(method) + " /api" + std::string(path);
}

// Every route of the checked-in list is registered by exactly one module or
// belongs to an area not built yet, never both.
TEST(Wiring, ModulesRegisterEveryBuiltRouteOfTheList) {
  Program p;
  const web::RouteTable table = p.wire().routes();
  auto expected = routeList("routes.expected");
  ASSERT_EQ(expected.size(), 211u);
  std::set<std::string> want(expected.begin(), expected.end());
  auto notBuiltList = routeList("routes.not-built");
  std::set<std::string> notBuilt(notBuiltList.begin(), notBuiltList.end());
  EXPECT_EQ(notBuilt.size(), notBuiltList.size()) << "a route is listed twice as not built";

  std::set<std::string> have;
  for (const web::Route& r : table.routes()) {
    have.insert(key(r.method, r.path));
    EXPECT_TRUE(want.count(key(r.method, r.path))) << "not in routes.expected: " << key(r.method, r.path);
    EXPECT_FALSE(notBuilt.count(key(r.method, r.path))) << "registered but listed as not built: " << key(r.method, r.path);
  }
  for (const auto& r : notBuilt) EXPECT_TRUE(want.count(r)) << "not built and not in routes.expected: " << r;
  for (const auto& r : want) EXPECT_TRUE(have.count(r) || notBuilt.count(r)) << "neither registered nor listed as not built: " << r;

  // The router serves exactly the registered routes.
  std::set<std::string> served;
  for (const auto& [m, p] : table.router()->routes()) served.insert(key(m, p));
  EXPECT_EQ(served, have);
  std::printf("route table: %zu of %zu routes registered, %zu of areas not built\n", have.size(), want.size(),
              notBuilt.size());
}

// Every place of the diagnostics report is filled by the room that owns it.
TEST(Wiring, EveryDiagnosticsCheckHasItsRoom) {
  Program p;
  const ModuleSet modules = p.wire();
  DiagnosticChecks checks;
  modules.diagnostics(checks);
  for (std::size_t i = 0; i < DiagnosticChecks::size(); ++i)
    EXPECT_TRUE(static_cast<bool>(checks.at(i))) << "no room adds the check " << kDiagCheckNames[i];
}

// With every route of the list served, each method and path reaches its own
// handler: no literal segment is shadowed by a parameter or the reverse.
TEST(Wiring, EveryRouteOfTheListReachesItsOwnHandler) {
  web::Router router;
  std::string reached;
  std::vector<std::pair<std::string, std::string>> table;
  for (const std::string& line : routeList("routes.expected")) {
    const auto sp = line.find(' ');
    table.emplace_back(line.substr(0, sp), line.substr(sp + 5));  // drops " /api"
  }
  for (const auto& [method, path] : table)
    router.add(method, path, [&reached, name = method + " " + path](web::Request&, web::Response&) { reached = name; });

  for (const auto& [method, pattern] : table) {
    std::string path = pattern;
    // A parameter value that is no literal of the table.
    for (size_t b; (b = path.find('{')) != std::string::npos;) path.replace(b, path.find('}', b) - b + 1, "x9");
    web::Request req;
    req.msg.method_string(boost::beast::string_view(method.data(), method.size()));
    web::Response w;
    reached.clear();
    router.serve(req, w, path);
    EXPECT_EQ(reached, method + " " + pattern) << method << " " << path;
  }
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
  } cases[] = {{"POST", "/ws", 405}, {"GET", "/qsos", 405}, {"PATCH", "/qsos/1", 405}, {"GET", "/nothing", 404}};
  for (const auto& c : cases) {
    web::Request req;
    req.msg.method_string(c.method);
    web::Response w;
    router.serve(req, w, c.path);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
  }
}

// Wired, the modules list the files a data-folder move takes along; attached
// once, they fill the one message table without a type registered twice.
TEST(Wiring, AttachConnectsMessagesAndTheMoveTakesEveryRoomsFiles) {
  Program p;
  const ModuleSet modules = p.wire();
  ASSERT_NO_THROW(Attach(p.app, modules));
  std::vector<std::string> files;
  for (const auto& f : p.core->dataFolderFiles.files()) files.push_back(f.relativePath);
  EXPECT_EQ(files, (std::vector<std::string>{"qrz-credential.bin", "vorqlogger-recent.json", "icomlan-credential.bin",
                                             "radiosetup-draft.json", "Teams/teams.json"}));
  // A second registration of the same messages is refused.
  EXPECT_THROW(modules.addWindowMessages(p.app.windows), std::invalid_argument);
}

TEST(Wiring, ModulesHearOfSettingsChangesAfterPublication) {
  struct Recorder final : Module {
    std::vector<std::string>* heard;
    std::string_view name() const override { return "recorder"; }
    void addRoutes(web::RouteTable&) override {}
    void settingsChanged(const config::Config& before, const config::Config& after) override {
      heard->push_back(before.myCallsign + "->" + after.myCallsign);
    }
  };
  std::vector<std::string> heard;
  std::vector<std::unique_ptr<Module>> m;
  m.push_back(std::make_unique<Recorder>());
  static_cast<Recorder&>(*m.back()).heard = &heard;
  App app;
  const ModuleSet modules(std::move(m));
  Attach(app, modules);
  app.settings.SetFirstRun(true);  // kept in memory
  ASSERT_TRUE(app.settings.UpdateConfig([](config::Config& c) {
    c.myCallsign = "QX1AA";
    return util::Status{};
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{"->QX1AA"}));
}

// The log room's modules bring their task and their data-folder file
// through the module set.
TEST(Wiring, LogModulesRegisterTheirTaskAndDataFolderFile) {
  ASSERT_EQ(::setenv("VORQLOGGER_CLUB_URL", "http://127.0.0.1:9", 1), 0);
  Program p;
  const ModuleSet modules = p.wire();
  util::TaskSet tasks;
  for (const auto& m : modules.modules()) m->addTasks(tasks);
  const auto names = tasks.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "stats-coalescer"), names.end());
  tasks.stopAll();

  DataFolderFiles files;
  modules.dataFolderFiles(files);
  auto recent = std::find_if(files.files().begin(), files.files().end(),
                             [](const DataFolderFile& f) { return f.relativePath == "vorqlogger-recent.json"; });
  ASSERT_NE(recent, files.files().end());
  EXPECT_EQ(recent->how, DataFolderFile::How::kCopy);
  EXPECT_EQ(recent->mode, 0644u);
  modules.shutdown(std::chrono::steady_clock::now());
}

// The member list's refresh runs from start-up, except in the end-to-end
// test mode. (The club site is a closed loopback port here: no test reaches
// the network.)
TEST(Wiring, MembersModuleStartsTheRefreshTaskOutsideTheTestMode) {
  ASSERT_EQ(::setenv("VORQLOGGER_CLUB_URL", "http://127.0.0.1:9", 1), 0);
  for (bool e2e : {false, true}) {
    Program p;
    const ModuleSet modules = p.wire({.e2e = e2e});
    util::TaskSet tasks;
    for (const auto& m : modules.modules()) m->addTasks(tasks);
    const auto names = tasks.names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "membership-refresh") != names.end(), !e2e) << e2e;
    EXPECT_EQ(std::find(names.begin(), names.end(), "roster-refresh") != names.end(), !e2e) << e2e;
    modules.shutdown(std::chrono::steady_clock::now());
    tasks.stopAll();
  }
}

// Start-up names the running program on every award application file.
TEST(Wiring, AwardApplicationsNameTheRunningProgram) {
  awards::SetAppName("VORQLogger");
  awards::SetAppVersion("");
  Program p;
  const ModuleSet modules = p.wire();
  EXPECT_EQ(awards::AppName(), "VORQLogger v2");
  EXPECT_EQ(awards::AppVersion(), kVersion);
}

}  // namespace
}  // namespace vorq::app
