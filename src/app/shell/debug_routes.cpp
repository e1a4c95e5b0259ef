/*
 * Builds the handlers that report the diagnostic log's state, switch it and open its folder. The
 * status comes straight from the logger, while the other two go through a ShellService held by
 * reference, which must outlive them.
 */
#include "app/shell/debug_routes.hpp"

#include <boost/json.hpp>

#include "web/body_limit.hpp"
#include "web/api.hpp"
#include "app/shell/shell_service.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

namespace json = boost::json;

web::Handler handleDiagnosticLoggingStatus() {
  return [](web::Request&, web::Response& w) {
    web::jsonResponse(w, json::value{{"enabled", logger::FileLoggingEnabled()}, {"logDir", logger::LogDir()}});
  };
}

web::Handler handleSetDiagnosticLogging(ShellService& shell) {
  return [&shell](web::Request& req, web::Response& w) {
    if (web::refuseOversizedBody(req, w)) return;
    boost::system::error_code ec;
    // Syntax errors and wrong types end up in the same error code and so in one 400 answer. A
    // valid object without enabled, such as {}, keeps the default false and switches the log off.
    json::value v = json::parse(req.body(), ec);
    bool enabled = false;
    if (!ec) {
      if (!v.is_object()) {
        ec = json::make_error_code(json::error::not_object);
      } else if (const json::value* e = v.as_object().if_contains("enabled"); e && !e->is_bool()) {
        ec = json::make_error_code(json::error::not_bool);
      } else if (e) {
        enabled = e->as_bool();
      }
    }
    if (ec) {
      web::textError(w, 400, "bad request: " + ec.message());
      return;
    }
    // On failure the answer carries the logger's real state instead of the requested one, since
    // the log may have been switched before storing the choice failed.
    if (auto st = shell.SetDiagnosticLogging(enabled); !st) {
      web::jsonResponse(w, json::value{{"success", false},
                                  {"enabled", logger::FileLoggingEnabled()},
                                  {"message", st.error().message()}});
      return;
    }
    web::jsonResponse(w, json::value{{"success", true}, {"enabled", enabled}, {"logDir", logger::LogDir()}});
  };
}

web::Handler handleViewDebugLogs(ShellService& shell) {
  return web::makeOpenFolderHandler(
      [&shell]() -> util::Result<std::string> {
        std::string dir = shell.diagLogDir();
        if (dir.empty()) return util::fail("no log folder available");
        return dir;
      },
      "Could not access the logs folder: ",
      [&shell](const std::string& path) { return shell.openFileWithSystem(path); });
}

}  // namespace vorq::app
