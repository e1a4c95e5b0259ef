#include "app/diagnostics/diagnostics_module.hpp"

#include <chrono>

#include "app/app.hpp"
#include "app/shell/api.hpp"
#include "app/diagnostics/report.hpp"
#include "app/diagnostics/shell_checks.hpp"
#include "app/core/api.hpp"
#include "logger/logger.hpp"
#include "platform/platform_variant.hpp"
#include "web/api.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class DiagnosticsModule final : public Module {
 public:
  DiagnosticsModule(App& app, DiagnosticsLinks links) : app_(app), links_(std::move(links)) {}
  std::string_view name() const override { return "diagnostics"; }

  void addRoutes(web::RouteTable& t) override {
    t.add({"POST", "/debug/diagnostics", "handleRunDiagnostics", [this](web::Request&, web::Response& w) {
             web::jsonResponseValue(w, DiagnosticsResultJSON(run()));
           }});
  }

  void diagnostics(DiagnosticChecks& out) const override {
    out.add(DiagSlot::kEnvironment, [this](const DiagContext& ctx) { return environment(ctx); });
    out.add(DiagSlot::kUpdateStatus, [this](const DiagContext&) {
      std::optional<update::CheckResult> r;
      {
        util::ReadLock lock(app_.desktop.updateMu);
        r = app_.desktop.updateResult;
      }
      return UpdateStatusCheck(r, kVersion, kBuildDate, update::kCommitDate);
    });
    out.add(DiagSlot::kCrashRecords, [this](const DiagContext&) { return CrashRecordsCheck(app_.diagLogDir()); });
    out.add(DiagSlot::kInternet,
            [this](const DiagContext& ctx) { return InternetCheck(links_.clubSiteURL, ctx.probes); });
    out.add(DiagSlot::kNetworkInterfaces, [](const DiagContext& ctx) { return NetworkInterfacesCheck(ctx.probes); });
  }

 private:
  DiagnosticsResult run() const {
    return RunDiagnostics(app_.diagnosticChecks,
                          DiagnosticsEnv{.now = [this] { return app_.now(); },
                                         .probes = links_.probes,
                                         .appendToLog = [](const std::string& text) -> util::Result<std::string> {
                                           if (auto st = logger::WriteDiagnostics(text); !st)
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
    f.browserLine = DiagBrowserLine(app_.shell.browserPath, BrowserVersionOutput);
    f.timeZoneLine = DiagTimeZoneLine(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(ctx.now)));
    f.port = app_.shell.port;
    f.dataDir = app_.DataDir();
    f.diagnosticLogging = app_.diagnosticLoggingSetting() || logger::FileLoggingEnabled();
    return EnvironmentCheck(f);
  }

  App& app_;
  DiagnosticsLinks links_;
};

}  // namespace

std::unique_ptr<Module> MakeDiagnosticsModule(App& app, DiagnosticsLinks links) {
  return std::make_unique<DiagnosticsModule>(app, std::move(links));
}

}  // namespace vorq::app
