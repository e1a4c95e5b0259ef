#include "app/log/log_messages.hpp"

#include <boost/json.hpp>

#include "web/http_log.hpp"
#include "util/fmt_text.hpp"

namespace vorq::app {

namespace json = boost::json;
using web::WSClientPtr;
using web::WSMessage;

void addLogWindowMessages(web::WindowMessages& table) {
  web::WSHub& hub = table.hub();

  // ---- To every other window: the open log changed ----
  for (const char* type : {"log-loaded", "log-station-changed"})
    table.on(type, {}, [&hub](const WSClientPtr& c, const WSMessage& m) { hub.BroadcastExcept(c, m.type, m.data); });

  // ---- The log-entry windows: prefill and the switch between the full and
  // the compact form ----
  for (const char* type : {"logentry-prefill", "logentry-switch-restore"})
    table.relay(type, {}, {"logentry", "logentry-compact"});
  table.on("logentry-switch-restore-ack", {},
           [&hub](const WSClientPtr& c, const WSMessage& m) { hub.BroadcastExcept(c, m.type); });

  // ---- The contact timer asks the log-entry windows when the contact began ----
  table.on("qsotimer-begin", {}, [&hub](const WSClientPtr& c, const WSMessage& m) {
    web::httpLogf("qsotimer: begin answer from {}: {}", util::CutForLog(c->windowType()), m.data ? util::CutForLog(json::serialize(*m.data)) : "<nil>");
    hub.SendToWindow("qsotimer", m.type, m.data);
  });
  table.on("qsotimer-begin-request", {}, [&hub](const WSClientPtr&, const WSMessage& m) {
    web::httpLogf("qsotimer: begin request; logentry connected={}, logentry-compact connected={}",
                  hub.HasWindowType("logentry"), hub.HasWindowType("logentry-compact"));
    hub.SendToWindow("logentry", m.type, m.data);
    hub.SendToWindow("logentry-compact", m.type, m.data);
  });

  // ---- The edit window and the main window's list ----
  table.relay("logedit-load", {}, {"logedit"});
  for (const char* type : {"logedit-done", "open-edit-qso", "ale-state-changed"}) table.relay(type, {}, {"main"});
}

void addJournalWindowMessages(web::WindowMessages& table) {
  for (const char* type : {"recover-done", "session-recovered"}) table.relay(type, {}, {"main"});
}

void addNotesWindowMessages(web::WindowMessages& table) {
  table.relay("notes-load", {}, {"notes"});
  table.relay("open-notes", {}, {"main"});
}

}  // namespace vorq::app
