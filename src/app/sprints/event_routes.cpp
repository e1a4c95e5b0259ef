// The events API and the dismissed-prompt routes: thin handlers over the
// event service.
#include "app/sprints/event_routes.hpp"

#include <optional>

#include <boost/describe.hpp>

#include "util/text.hpp"
#include "logger/logger.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace {

struct EventPreferencesResponse {
  std::vector<sprints::VORQEvent> events;
  std::vector<std::string> preferences;
  bool remindersEnabled = false;
};
BOOST_DESCRIBE_STRUCT(EventPreferencesResponse, (), (events, preferences, remindersEnabled))

struct EventPreferencesPutRequest {
  // Absent and empty end alike: the PUT handler turns a missing list into an empty one, which is
  // stored and tracks no event. A body with remindersEnabled alone therefore also clears the
  // tracked events.
  std::optional<std::vector<std::string>> preferences;
  // When absent, the stored switch keeps its value.
  std::optional<bool> remindersEnabled;
};
BOOST_DESCRIBE_STRUCT(EventPreferencesPutRequest, (), (preferences, remindersEnabled))

struct ReminderDismissRequest {
  std::string occurrenceKey;
};
BOOST_DESCRIBE_STRUCT(ReminderDismissRequest, (), (occurrenceKey))

struct NoticeKeyRequest {
  std::string key;
};
BOOST_DESCRIBE_STRUCT(NoticeKeyRequest, (), (key))

struct OK {
  bool ok = true;
};
BOOST_DESCRIBE_STRUCT(OK, (), (ok))

void changeError(web::Response& w, const util::Error& e) { web::textError(w, 500, e.message()); }

// The list after a change, or the change's 500.
void answerDismissed(web::Response& w, EventService& e, const util::Status& st) {
  if (!st) return changeError(w, st.error());
  web::jsonResponse(w, e.buildDismissedNoticesResponse());
}

}  // namespace

// The handlers keep a reference to the service, so it must outlive the route table.
void addEventRoutes(web::RouteTable& t, EventService& e) {
  t.add({"GET", "/events/preferences", "handleGetEventPreferences", [&e](web::Request&, web::Response& w) {
           EventPreferencesResponse r;
           const auto catalog = sprints::eventCatalog();
           r.events.assign(catalog.begin(), catalog.end());
           // A missing snapshot is not an error here: the answer falls back to every catalog id
           // and reminders on.
           auto cfg = e.settings().LoadConfig();
           // No list stored tracks every event; a stored empty list none.
           if (cfg && cfg->eventPreferences) {
             r.preferences = *cfg->eventPreferences;
           } else {
             for (const auto& ev : catalog) r.preferences.push_back(ev.id);
           }
           r.remindersEnabled = cfg ? cfg->eventRemindersEnabled : true;
           web::jsonResponse(w, r);
         }});
  t.add({"PUT", "/events/preferences", "handlePutEventPreferences", [&e](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<EventPreferencesPutRequest>(req, w);
           if (!in) return;
           // Unknown ids are dropped and logged by the service rather than refused, so OK does not
           // mean that each id sent was stored.
           auto st = e.SetPreferences(in->preferences.value_or(std::vector<std::string>{}), in->remindersEnabled);
           if (!st) return web::textError(w, 500, "Failed to save event preferences: " + st.error().message());
           web::jsonResponse(w, OK{});
         }});
  // Looks 168 hours ahead and leaves out dismissed reminders and events already running.
  t.add({"GET", "/events/upcoming", "handleGetUpcomingEvents",
         [&e](web::Request&, web::Response& w) { web::jsonResponse(w, e.GetUpcomingEvents()); }});
  // Looks a calendar year ahead with running events included and dismissals ignored, so a
  // dismissed reminder still appears here.
  t.add({"GET", "/events/upcoming/all", "handleGetAllUpcomingEvents",
         [&e](web::Request&, web::Response& w) { web::jsonResponse(w, e.GetAllUpcomingEvents()); }});
  t.add({"POST", "/events/reminders/dismiss", "handleDismissEventReminder", [&e](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<ReminderDismissRequest>(req, w);
           if (!in) return;
           if (auto st = e.DismissEventReminder(in->occurrenceKey); !st) {
             // A key of no occurrence is the caller's mistake; it is not
             // logged, as it is not stored.
             if (st.error().is(kNotAnOccurrence)) {
               return web::textError(w, 400, "failed to dismiss reminder: " + st.error().message());
             }
             logger::Printf("dismiss event reminder: {}", st.error().message());
             return web::textError(w, 500, "failed to dismiss reminder: " + st.error().message());
           }
           web::jsonResponse(w, OK{});
         }});

  t.add({"POST", "/sprint/dismiss-notice", "handleSprintDismissNotice", [&e](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<NoticeKeyRequest>(req, w);
           if (!in) return;
           const std::string_view key = util::TrimSpace(in->key);
           if (key.empty()) return web::textError(w, 400, "key required");
           if (auto st = e.DismissSprintNotice(key); !st) {
             // Both refusals concern the key itself: a text without the form of QDR-2026-01, or
             // one of that form naming no window around now. Other errors, such as settings not
             // loaded, give 500.
             if (st.error().is(kNotASprintKey) || st.error().is(kNotACalendarSprint)) {
               return web::textError(w, 400, st.error().message());
             }
             return changeError(w, st.error());
           }
           web::jsonResponse(w, OK{});
         }});
  t.add({"GET", "/sprint/dismissed-notices", "handleListDismissedNotices", [&e](web::Request&, web::Response& w) {
           // The list builder returns an empty list when there is no snapshot; this check keeps
           // that state from looking like nothing dismissed.
           if (!e.settings().LoadConfig()) return web::textError(w, 500, "config not initialized");
           web::jsonResponse(w, e.buildDismissedNoticesResponse());
         }});
  t.add({"POST", "/sprint/restore-notice", "handleSprintRestoreNotice", [&e](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<NoticeKeyRequest>(req, w);
           if (!in) return;
           // Stored keys are matched exactly, so a stray blank left on would remove nothing and
           // still answer with the list.
           const std::string_view key = util::TrimSpace(in->key);
           if (key.empty()) return web::textError(w, 400, "key required");
           // Removes the key from both the sprint notices and the reminders. A key in neither is
           // no error; the unchanged list comes back.
           answerDismissed(w, e, e.RestoreNotice(key));
         }});
  // Drops keys the calendar cannot resolve, reminders whose event has started, and sprint notices
  // from five minutes after the start: a window opening at 19:45 is forgotten from 19:50. The list
  // parts past from restorable by the same bounds.
  t.add({"POST", "/sprint/forget-expired-notices", "handleSprintForgetExpired",
         [&e](web::Request&, web::Response& w) { answerDismissed(w, e, e.ForgetExpiredNotices()); }});
}

}  // namespace vorq::app
