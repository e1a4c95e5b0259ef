#include "app/run.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "app/app.hpp"
#include "app/app_http.hpp"
#include "app/core/api.hpp"
#include "app/options.hpp"
#include "app/shell/api.hpp"
#include "app/teams/api.hpp"
#include "app/wiring/wiring.hpp"
#include "config/settings_file.hpp"
#include "logger/entries.hpp"
#include "logger/logger.hpp"
#include "platform/browser.hpp"
#include "platform/launch_page.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/single_instance.hpp"
#include "util/fmt_text.hpp"
#include "util/heap.hpp"
#include "util/mutex.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"
#include "web/launch_codes.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownDeadline = 15s;
constexpr int kHeapArenas = 2;

// With --e2e and this set to "1", every app-mode window's browser opens a
// DevTools port (written to DevToolsActivePort in its profile folder).
constexpr const char* kTestDevToolsEnv = "VORQLOGGER_TEST_DEVTOOLS";

// Who ended the main loop when it was not the program itself (the exit
// route, the main window's closing message): those raisers log their own
// line.
enum class QuitBy { kApp = 0, kConsole, kSignal };
std::atomic<int> g_quitBy{0};

// The lines are one log entry: a signal's begins with an empty one, so that
// after a ^C on the terminal its text starts a line.
void RaiseQuitFrom(App& app, QuitBy by, const std::vector<std::string>& lines) {
  // The line goes out before the raise, so it comes before the shutdown's
  // own lines; the lock keeps a second raiser of this kind from logging too.
  static util::Mutex mu;
  util::MutexLock lk(mu);
  if (app.quit.Raised()) return;
  int expected = 0;
  g_quitBy.compare_exchange_strong(expected, static_cast<int>(by));
  logger::Lines(lines);
  app.quit.Raise();
}

std::string SignalText(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    default: return "signal " + std::to_string(sig);
  }
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Ctrl+C, SIGTERM and a closed terminal end the program the orderly way. The
// signals are blocked in every thread (the mask is inherited) and taken here.
void StartSignalWaiter(App& app) {
  app.tasks.start("signal-waiter", [&app](std::stop_token stop) {
    // A stop is a SIGTERM sent to this thread alone: it ends the wait below
    // and is told from a real one by the token.
    std::stop_callback wake(stop, [self = ::pthread_self()] { ::pthread_kill(self, SIGTERM); });
    sigset_t set = TerminationSignals();
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      if (stop.stop_requested()) return;
      RaiseQuitFrom(app, QuitBy::kSignal, {"", "Shutting down (received signal: " + SignalText(sig) + ")..."});
    }
  });
}

// Reads one line from the terminal; Enter (or the end of input) ends the
// program.
void StartConsoleReader(App& app) {
  app.tasks.start("console-reader", [&app](std::stop_token stop) {
    // The stop writes to this descriptor, which wakes the poll below.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
      logger::Printf("console reader: eventfd: {}", util::ErrnoText(errno));
      return;
    }
    struct CloseFd {
      int fd;
      ~CloseFd() { ::close(fd); }
    } closeWake{wakeFd};
    std::stop_callback wake(stop, [wakeFd] {
      const std::uint64_t one = 1;
      (void)!::write(wakeFd, &one, sizeof one);
    });
    char buf[4096];
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop.stop_requested()) return;
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0 || std::string_view(buf, static_cast<size_t>(n)).find('\n') != std::string_view::npos) break;
    }
    RaiseQuitFrom(app, QuitBy::kConsole, {"Shutting down (stdin closed or Enter pressed)..."});
  });
}

void RefuseLaunch(const std::string& err) {
  logger::Printf("single-instance: refusing launch ({}); showing dialog and exiting", err);
  std::string line = err + "\n";
  (void)!::write(2, line.data(), line.size());
  platform::ShowErrorDialog(kDisplayName, err, /*alreadyOnStderr=*/true);
  logger::Close();
  std::fflush(stdout);
  std::_Exit(1);
}

// Takes the single-instance lock on the data directory or ends the process.
void TakeSingleInstanceLock(App& app, ShellService& shell, const std::string& runtimeDir) {
  auto release = platform::AcquireSingleInstanceLock(app.DataDir(), kDisplayName, runtimeDir);
  // Another copy that shares the fallback folder under /tmp removes it when
  // it ends with the folder empty: made again, the lock is taken there.
  if (!release && platform::PrivateRuntimeDir() == runtimeDir) {
    release = platform::AcquireSingleInstanceLock(app.DataDir(), kDisplayName, runtimeDir);
  }
  if (!release) RefuseLaunch(release.error().message());
  (void)shell.swapSingleInstanceRelease(std::move(*release));
}

// Answers what the command line sets for the rooms.
WireOptions ApplyClockAndTestOptions(App& app, CoreService& core, const Options& opts) {
  WireOptions wire{.e2e = opts.e2e, .noRecents = opts.noRecents};
  if (!opts.sprintTest.empty()) {
    wire.sprintTest = util::ToUpper(util::TrimSpace(opts.sprintTest));
    logger::Printf("Sprint test mode enabled: {}", opts.sprintTest);
  }
  if (!opts.timeAnchor.empty()) {
    auto t = util::ParseRFC3339(opts.timeAnchor);
    if (!t) {
      logger::Printf("ERROR: --time-anchor must be RFC3339 (got {}): {}", util::Quote(opts.timeAnchor),
                     t.error().message());
    } else {
      core.SetTimeAnchor(*t);
      logger::Printf("Time anchor set: {}", app.clock.formatNowForLog());
    }
  }
  if (!opts.relay.empty()) {
    wire.teamsRelayURL = teams::normalizeRelayURL(opts.relay);
    wire.teamsRelayGiven = std::string(util::TrimSpace(opts.relay));
    logger::Printf("Teams relay override: {}", wire.teamsRelayURL);
  }
  return wire;
}

void ShowSettingsErrorIfAny(App& app) {
  if (!app.settings.LoadFailed()) return;
  const auto& err = app.settings.LoadError();
  std::string text = SettingsErrorDialogText(kDisplayName, app.ConfigPath(), err ? err->message() : "",
                                             config::ListTimestampedBackups(app.ConfigPath()));
  platform::ShowErrorDialog(kDisplayName, text);
}

// Opens the main window; ends the process when no browser could be started
// although one was asked for.
void OpenMainWindow(App& app, ShellService& shell, const Options& opts, const std::string& runtimeDir) {
  auto cfg = app.LoadConfig();
  config::WindowGeometry g;
  if (auto it = cfg->windows.find("main"); it != cfg->windows.end()) g = it->second;
  std::int64_t width = g.width < 1 ? cfg->defaultWindowWidth : g.width;
  std::int64_t height = g.height < 1 ? cfg->defaultWindowHeight : g.height;

  const int port = shell.port;
  const std::string target = AppendBootstrapParams("/", shell.bootstrapValues("main"));
  platform::LaunchRequest req;
  req.url = fmt::format("http://127.0.0.1:{}{}", port, target);
  req.browserURL = [&shell, runtimeDir, port, target] {
    return web::browserLaunchAddress(*shell.launchCodes, runtimeDir, port, target);
  };
  // Shown on the user's own console: a code that lives until it is used,
  // however long the user takes to open it.
  req.consoleURL = [&shell, port, target, plain = req.url] {
    auto addr = web::manualLaunchAddress(*shell.launchCodes, port, target);
    return addr ? *addr : plain;
  };
  req.extraArgs = shell.testBrowserArgs;
  req.browser = opts.browser;
  req.mode = opts.mode;
  req.port = shell.port;
  req.width = static_cast<int>(width);
  req.height = static_cast<int>(height);
  req.x = static_cast<int>(g.x);
  req.y = static_cast<int>(g.y);
  req.testNoBrowser = opts.testNoBrowser;
  req.runtimeDir = runtimeDir;
  req.dialogTitle = std::string(kDisplayName);
  req.beforeStart = [&app, &shell, runtimeDir](const std::string& browserPath) {
    if (platform::cleanupRetiredBlessingStore(app.DataDir())) {
      logger::Println("edge warmup: removed retired edge-blessing.json store");
    }
    shell.warmEdgeProfile(browserPath, platform::ChromeProfileDir(runtimeDir, shell.port));
  };
  platform::LaunchResult res = platform::LaunchBrowser(req);
  const std::string choice = util::ToLower(util::TrimSpace(opts.browser));
  if (!res.process && !res.noDisplay && choice != "none" && choice != "manual") {
    logger::Close();
    std::fflush(stdout);
    std::_Exit(1);
  }
  if (g.x != 0 || g.y != 0) shell.RecordLaunchedPosition("main", g.x, g.y);
  if (res.process) {
    util::MutexLock lk(shell.browserMu);
    shell.mainBrowser = res.process;
    shell.browserPath = res.browserPath;
    shell.browserArgs = res.leadingArgs;
  }
  shell.setAppWindowIcon();
}

// Ends the process when the shutdown takes longer than kShutdownDeadline. It
// is not one of App's tasks: it watches their joining and App's end too, and
// is stopped last of all.
std::jthread StartShutdownWatchdog() {
  return std::jthread([](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "shutdown-watch");
    if (util::SleepUnlessStopped(stop, kShutdownDeadline)) return;
    logger::Line("Shutdown deadline exceeded; force exiting");
    logger::Close();
    std::_Exit(1);
  });
}

// The shutdown, in order, under the watchdog. Answers the exit status.
int Shutdown(App& app, ShellService& shell, HTTPService& http, const ModuleSet& modules) {
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
  std::shared_ptr<platform::Process> browser;
  {
    util::MutexLock lk(shell.browserMu);
    browser = shell.mainBrowser;
  }
  if (browser) {
    logger::Line("Closing browser...");
    browser->kill();
    (void)browser->waitFor(2s);
  }
  // The rooms, the last made first.
  modules.shutdown(deadline);
  http.stop(5s);
  // No request can start a task any more; every task stops and is joined,
  // the last started first.
  app.tasks.stopAll();
  shell.launchCodes->clear();  // removes the launch pages not yet used

  if (auto release = shell.swapSingleInstanceRelease(nullptr)) release();
  platform::ReleaseTempRuntimeDir(shell.port);
  logger::Close();
  return 0;
}

}  // namespace

std::string SettingsErrorDialogText(std::string_view displayName, std::string_view settingsPath,
                                    std::string_view reason, const std::vector<std::string>& backups) {
  std::string s = std::string(displayName) + " could not parse the settings file:\n";
  s += "  " + std::string(settingsPath) + "\n\n";
  s += "Reason: " + std::string(reason) + "\n\n";
  s += "To prevent silent data loss, all writes to this file have been disabled\n";
  s += "for the rest of this session. Settings changes (including window moves\n";
  s += "and zoom) will not be saved.\n\n";
  s += "Recovery:\n";
  s += "  1. Quit this app.\n";
  s += "  2. Restore one of the backups below over the broken file.\n";
  s += "  3. Relaunch.\n\n";
  if (backups.empty()) {
    s += "No timestamped backups found in the data directory.\n";
    s += "If you have a manual copy or a cloud-sync (Dropbox/iCloud) version,\n";
    s += "use that. Otherwise, delete the file to start fresh on next launch.";
  } else {
    s += "Available backups (most recent first):";
    for (const auto& b : backups) s += "\n  " + b;
  }
  return s;
}

int RunMain(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the mask and the
  // termination signals reach only the signal waiter.
  sigset_t term = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Where the program runs on glibc's allocator (the builds without
  // jemalloc), two arenas for all threads: with one per thread (the pool's,
  // the server's) what a big log or an award progress run frees stays spread
  // over them and the process keeps growing through an evening; with two,
  // the free memory is handed back whole.
  util::LimitHeapArenas(kHeapArenas);

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = ParseOptions(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->toStderr ? stderr : stdout);
    return exit->status;
  }
  const Options opts = std::get<Options>(parsed);
  logger::Init(opts.verbose);
  // The program's identity, before anything writes a file: every ADIF file
  // written (saves, exports, downloads, journal snapshots) names it.
  adif::SetProgramName(std::string(kDisplayName));
  adif::SetProgramVersion(std::string(kVersion));

  std::jthread watchdog;  // started by the shutdown
  auto appPtr = NewApp();
  App& app = *appPtr;
  // The core and the shell serve start-up before the other rooms exist.
  auto core = std::make_shared<CoreService>(app.kernel());
  auto shell = std::make_shared<ShellService>(app.kernel(), app.quit);
  shell->e2e = opts.e2e;
  if (const char* d = std::getenv(kTestDevToolsEnv); opts.e2e && d && std::string_view(d) == "1") {
    // Lets browser tests attach to the windows the program starts; a DevTools
    // port is open to every local user, so never outside the test mode.
    shell->testBrowserArgs = {"--remote-debugging-port=0"};
    logger::Line("e2e: program windows open a DevTools port");
  }
  StartSignalWaiter(app);

  shell->initDiagnosticLogging();
  shell->initCrashCapture();

  // The lock comes before anything that changes shared state, so a refused
  // second copy has touched nothing.
  auto runtimeDir = platform::PrivateRuntimeDir();
  if (!runtimeDir) {
    RefuseLaunch("single-instance lock unavailable for " + app.DataDir() + " (open failed: " +
                 runtimeDir.error().message() + "); refusing to launch without dual-instance protection");
  }
  TakeSingleInstanceLock(app, *shell, *runtimeDir);
  MigrateLegacyQRZPassword(app, *core);

  if (opts.init) core->forceInit.store(true);
  ShowSettingsErrorIfAny(app);
  const WireOptions wireOptions = ApplyClockAndTestOptions(app, *core, opts);

  const ModuleSet modules = Wire(app, core, shell, wireOptions);
  Attach(app, modules);
  modules.addTasks(app.tasks);
  app.push.SetMainGoneCallback([&app] { app.quit.Raise(); });

  auto http = HTTPService::Bind(app, *shell, modules.routes(), opts.port);
  if (!http) logger::Fatalf("{}", http.error().message());
  if (opts.e2e) {
    // The test harness reads this from its own pipe and trades the code once
    // for its session, as a browser does.
    auto url = web::manualLaunchAddress(*shell->launchCodes, shell->port, "/");
    if (!url) logger::Fatalf("{}", url.error().message());
    std::printf("VORQLOGGER_URL=%s\n", url->c_str());
    std::fflush(stdout);
  }
  (*http)->start();

  if (platform::StdinIsTerminal()) {
    StartConsoleReader(app);
    logger::Line("Press Enter or Ctrl+C to exit");
  } else {
    logger::Line("Use Ctrl+C or quit the app to exit");
  }
  platform::cleanPortProfiles(*runtimeDir, shell->port);
  platform::RemoveLaunchPages(*runtimeDir, shell->port);
  if (!opts.e2e) shell->installStartMenuShortcut();
  OpenMainWindow(app, *shell, opts, *runtimeDir);
  for (const auto& f : shell->afterMainWindow) f();
  // The shared threads are made now, while the operator looks at the new
  // window, rather than by the first log opened, which would wait for them.
  (void)util::TaskPool::shared();

  app.quit.Wait();
  if (g_quitBy.load() == static_cast<int>(QuitBy::kApp)) logger::Line("Shutting down (app request)...");
  // Declared before everything else here, it goes last: it also watches the
  // ends of the server, the rooms and App, in that order.
  watchdog = StartShutdownWatchdog();
  return Shutdown(app, *shell, **http, modules);
}

}  // namespace vorq::app
