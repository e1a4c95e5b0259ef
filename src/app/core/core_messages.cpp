#include "app/core/core_messages.hpp"

#include "app/core/core_service.hpp"
#include <memory>
#include <optional>

#include "util/json.hpp"
#include "util/mutex.hpp"
#include "web/http_log.hpp"
#include "util/fmt_text.hpp"

namespace vorq::app {

namespace json = boost::json;
using web::WSClientPtr;
using web::WSMessage;

namespace {

bool isObject(const std::optional<json::value>& data) { return data && data->is_object(); }

// Log form of a JSON value that may be absent.
std::string show(const json::value* v) {
  if (!v) return "<nil>";
  if (v->is_string()) return util::CutForLog(v->get_string());
  return util::CutForLog(json::serialize(*v));
}

// The call last typed in the log-entry window, once one was sent since the
// process started (an empty one included).
struct LogEntryCall {
  util::Mutex mu;
  std::optional<std::string> call GUARDED_BY(mu);
};

}  // namespace

std::string logFilenameStem(std::string_view path) {
  if (path.empty()) return {};
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

void addCoreWindowMessages(web::WindowMessages& table, Kernel k, CoreService& core, const CoreLinks& links) {
  web::WSHub& hub = table.hub();
  const Clock& clock = k.clock;
  config::Store& settings = k.settings;

  // ---- Registration: every window gets the clock; the main window also
  // gets the sprint banner's state ----
  table.onRegistered(std::string(web::WindowMessages::kEveryWindow), [&hub, &clock](const WSClientPtr& c) {
    hub.SendToClient(c, "time-anchor", json::value{{"skewMs", clock.skewMs()}});
  });
  table.onRegistered("main", [&hub, sprint = links.sprint](const WSClientPtr& c) {
    hub.SendToClient(c, "sprint-active-changed", util::json::toValue(sprint->activeSprint()));
  });

  // ---- Start data ----
  table.onRequestData("init", [&hub, &core, &settings, members = links.members](const WSClientPtr& c,
                                                                              const json::object&) {
    const config::Config cfg = settings.GetConfig();
    std::string myVORQ;
    if (!cfg.myCallsign.empty()) myVORQ = members->memberNumberFor(cfg.myCallsign);
    json::object out;
    out["type"] = "init";
    out["settings"] = util::json::toValue(cfg);
    out["lastUsedFreq"] = core.getLastUsedFreq();
    out["lastUsedBand"] = core.getLastUsedBand();
    out["myVORQ"] = myVORQ;
    hub.SendToClient(c, "data-response", json::value(std::move(out)));
  });
  // The settings window's separator choices offer the open log's own name.
  table.onRequestData("settings-init", [&hub, &core, openLog = links.openLog](const WSClientPtr& c,
                                                                            const json::object&) {
    json::object out;
    out["type"] = "settings-init";
    out["settings"] = core.buildSettingsResponse();
    out["logFilenameStem"] = logFilenameStem(openLog->openLogPath());
    hub.SendToClient(c, "data-response", json::value(std::move(out)));
  });

  // ---- Closing ----
  // Only the main window may end the program.
  table.on("main-closing", {"main"}, [&hub](const WSClientPtr& c, const WSMessage&) {
    // The children's notice is queued before the quit is raised, so that
    // shutdown finds it already on its way.
    hub.BroadcastExcept(c, "main-closing");
    hub.MainClosingReceived();
  });
  table.on("window-closing", {}, [&hub](const WSClientPtr& c, const WSMessage& m) {
    if (isObject(m.data)) web::httpLogf("WS: window-closing from {}", show(web::messageField(m.data, "windowId")));
    c->setClosingCleanly();
    hub.SendToWindow("main", m.type, m.data);
  });
  table.on("window-ready", {}, [&hub](const WSClientPtr& c, const WSMessage& m) {
    if (isObject(m.data)) web::httpLogf("WS: window-ready from {}", show(web::messageField(m.data, "windowId")));
    hub.BroadcastExcept(c, m.type, m.data);
  });
}

void addWindowRelays(web::WindowMessages& table) {
  web::WSHub& hub = table.hub();

  // ---- The log-entry call and the skimmer map ----
  auto lastCall = std::make_shared<LogEntryCall>();
  table.on("logentry-call", {}, [&hub, lastCall](const WSClientPtr&, const WSMessage& m) {
    std::string call = web::messageText(m.data, "call");
    {
      util::MutexLock lock(lastCall->mu);
      lastCall->call = call;
    }
    hub.SendToWindow("skimmer-map", "logentry-call", json::value{{"call", call}});
  });
  table.on("skimmer-map-sync-request", {}, [&hub, lastCall](const WSClientPtr& c, const WSMessage&) {
    hub.SendToWindow("skimmer", "skimmer-map-sync-request");
    if (!hub.HasWindowType("skimmer")) hub.SendToClient(c, "skimmer-map-no-skimmer");
    std::optional<std::string> call;
    {
      util::MutexLock lock(lastCall->mu);
      call = lastCall->call;
    }
    if (call) hub.SendToClient(c, "logentry-call", json::value{{"call", *call}});
  });

  // ---- The request of any window to open another as a tab of the main
  // window ----
  table.relay("open-tab-request", {}, {"main"});

  // ---- The map mirrors the skimmer window, and only that window ----
  table.relay("skimmer-map-snapshot", {"skimmer"}, {"skimmer-map"});

  // ---- The member search window and the main window: each of these fills a
  // form or replaces a search, so only the window that owns it may send it ----
  table.relay("member-search-update", {"main"}, {"member-search"});
  // The Team window's tab follows the main window's Sprint menu, and only it.
  table.relay("teams-show-tab", {"main"}, {"teams"});
  for (const char* type : {"member-search-log-qso", "member-search-search-log"})
    table.relay(type, {"member-search"}, {"main"});
}

}  // namespace vorq::app
