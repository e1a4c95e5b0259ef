/*
 * Serves the diagnostics report over HTTP and supplies five of its checks. The route handler takes
 * a place in running_, run() hands the shared table of checks to RunDiagnostics together with a
 * clock, the probes and a log writer, and the result goes out as JSON. The module also fills slots
 * of such a table through diagnostics(), so a run can call back into this same object. Those
 * callbacks capture this, so the module has to outlive the table's use.
 */
#include "app/diagnostics/diagnostics_module.hpp"

#include <chrono>

#include <stdexcept>
#include <string_view>

#include <boost/json.hpp>

#include "app/core/api.hpp"
#include "app/diagnostics/api.hpp"
#include "app/diagnostics/report.hpp"
#include "app/diagnostics/shell_checks.hpp"
#include "app/shell/api.hpp"
#include "logger/logger.hpp"
#include "platform/platform_variant.hpp"
#include "util/wait_bound.hpp"
#include "web/api.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// The reply's message when running_ grants no place.
constexpr std::string_view kCrowded = "too many diagnostic checks are running already; try again in a moment";

class DiagnosticsModule final : public Module {
 public:
  DiagnosticsModule(Kernel kernel, DiagnosticsLinks links) : kernel_(kernel), links_(std::move(links)) {
    // Tests the member, since the parameter has already been moved from. run() and the checks
    // dereference both pointers without a test of their own, so a null must be stopped here.
    if (!links_.process || !links_.checks)
      throw std::invalid_argument("diagnostics module: every link must be wired (a Null one where the room is absent)");
  }
  std::string_view name() const override { return "diagnostics"; }

  void addRoutes(web::RouteTable& t) override {
    t.add({"POST", "/debug/diagnostics", "handleRunDiagnostics", [this](web::Request&, web::Response& w) {
             // A run waits for outside services (the spotter list, the team
             // relay), each within its own deadline: against one that never
             // answers, this many runs wait at once, not every connection.
             auto pass = running_.enter();
             // The pass is a local of the handler, so it lives until the run is over and the reply
             // is written.
             if (!pass) {
               return web::jsonResponseValue(w, boost::json::value{{"success", false}, {"message", kCrowded}});
             }
             web::jsonResponseValue(w, DiagnosticsResultJSON(run()));
           }});
  }

  // Registers callbacks, not results: the process facts are read anew at each run, so a release
  // check that finishes later shows up in the next report.
  void diagnostics(DiagnosticChecks& out) const override {
    out.add(DiagSlot::kEnvironment, [this](const DiagContext& ctx) { return environment(ctx); });
    out.add(DiagSlot::kUpdateStatus, [this](const DiagContext&) {
      return UpdateStatusCheck(links_.process->lastUpdateCheck(), kVersion, kBuildDate, update::kCommitDate);
    });
    out.add(DiagSlot::kCrashRecords, [this](const DiagContext&) { return CrashRecordsCheck(links_.process->diagLogDir()); });
    out.add(DiagSlot::kInternet,
            [this](const DiagContext& ctx) { return InternetCheck(links_.clubSiteURL, ctx.probes); });
    out.add(DiagSlot::kNetworkInterfaces, [](const DiagContext& ctx) { return NetworkInterfacesCheck(ctx.probes); });
  }

 private:
  DiagnosticsResult run() const {
    // The probes given here come back to the checks as ctx.probes.
    return RunDiagnostics(*links_.checks,
                          DiagnosticsEnv{.now = [this] { return kernel_.clock.now(); },
                                         .probes = links_.probes,
                                         .appendToLog = [](const std::vector<std::string>& lines)
                                             -> util::Result<std::string> {
                                           // The path is asked for only after the write succeeded;
                                           // a failed write returns its error, and RunDiagnostics
                                           // then leaves the report marked as not logged.
                                           if (auto st = logger::WriteDiagnostics(lines); !st)
                                             return util::fail(st.error());
                                           return logger::LogFilePath();
                                         }});
  }

  DiagCheck environment(const DiagContext& ctx) const {
    EnvironmentFacts f;
    f.version = std::string(kVersion);
    f.platform = std::string(kPlatform);
    // The build's platform as the report writes it: "linux/amd64".
    if (auto dash = f.platform.find('-'); dash != std::string::npos) f.platform[dash] = '/';
    f.osProduct = platform::OSProductVersion();
    f.browserLine = DiagBrowserLine(links_.process->browserPath(), BrowserVersionOutput);
    // to_time_t takes only the system clock's own duration, hence the cast. Using ctx.now gives
    // the offset in force at the report's moment, summer time included.
    f.timeZoneLine = DiagTimeZoneLine(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(ctx.now)));
    f.port = links_.process->port();
    f.dataDir = kernel_.paths.dataDir();
    // Either one is enough for "on": the saved setting, or a logger that is writing to a file at
    // present.
    f.diagnosticLogging = links_.process->diagnosticLoggingSetting() || logger::FileLoggingEnabled();
    return EnvironmentCheck(f);
  }

  Kernel kernel_;
  DiagnosticsLinks links_;
  util::WaitBound running_{16};  // runs of the route at once
};

}  // namespace

// Throws std::invalid_argument when the process facts or the table of checks is null.
std::unique_ptr<Module> MakeDiagnosticsModule(Kernel kernel, DiagnosticsLinks links) {
  return std::make_unique<DiagnosticsModule>(kernel, std::move(links));
}

}  // namespace vorq::app
