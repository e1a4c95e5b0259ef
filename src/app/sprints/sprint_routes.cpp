// The sprint routes: thin handlers over the sprint room's service.
#include "app/sprints/sprint_routes.hpp"

#include <boost/describe.hpp>

#include "app/sprints/sprint_service.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace {

struct SprintJoinRequest {
  std::string sprintType;
};
BOOST_DESCRIBE_STRUCT(SprintJoinRequest, (), (sprintType))

struct SprintViewState {
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(SprintViewState, (), (active))

struct TimeAnchorRequest {
  std::string anchor;
};
BOOST_DESCRIBE_STRUCT(TimeAnchorRequest, (), (anchor))

struct TimeAnchorResponse {
  std::string appNow;
  std::string wallNow;
  // Cut toward zero: a skew of -1.5 s is sent as -1.
  std::int64_t skewSec = 0;
};
BOOST_DESCRIBE_STRUCT(TimeAnchorResponse, (), (appNow, wallNow, skewSec))

util::SysTime wholeSeconds(util::SysTime t) { return std::chrono::floor<std::chrono::seconds>(t); }

// Both clocks are floored separately, so the two texts can lie a second further apart than skewSec
// says: 10.9 s and 11.1 s print as 10 and 11, while the 0.2 s skew gives 0.
TimeAnchorResponse buildTimeAnchorResponse(const SprintService& sprints) {
  const util::SysTime app = sprints.appNow();
  const util::SysTime wall = std::chrono::system_clock::now();
  return TimeAnchorResponse{util::FormatRFC3339(wholeSeconds(app)), util::FormatRFC3339(wholeSeconds(wall)),
                            sprints.skewNs() / 1'000'000'000};
}

}  // namespace

// The handlers hold `s` by reference, so the service must outlive the table.
void addSprintRoutes(web::RouteTable& t, SprintService& s) {
  t.add({"GET", "/sprint/state", "handleSprintState",
         [&s](web::Request&, web::Response& w) { web::jsonResponse(w, s.buildSprintState()); }});
  t.add({"POST", "/sprint/join", "handleSprintJoin", [&s](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<SprintJoinRequest>(req, w);
           if (!in) return;
           // Checked before joining so that an unknown type answers 400; the same error out of
           // JoinSprint lacks the kSprintNotOpen kind and would become a 500.
           if (sprints::normalizeSprintType(in->sprintType).empty()) {
             return web::textError(w, 400, "unknown sprint type");
           }
           if (auto st = s.JoinSprint(in->sprintType); !st) {
             // A join the calendar refuses is the request's fault, not the server's.
             const unsigned status = st.error().is(kSprintNotOpen) ? 409 : 500;
             return web::textError(w, status, st.error().message());
           }
           // Also reached when the sprint was joined already, which JoinSprint reports as success.
           web::jsonResponse(w, s.buildSprintState());
         }});
  t.add({"POST", "/sprint/leave", "handleSprintLeave", [&s](web::Request&, web::Response& w) {
           // Leaving with nothing joined succeeds too, and the unchanged state is sent.
           if (auto st = s.LeaveSprint(); !st) return web::textError(w, 500, st.error().message());
           web::jsonResponse(w, s.buildSprintState());
         }});
  t.add({"GET", "/sprint/qsos", "handleSprintQSOs", [&s](web::Request& req, web::Response& w) {
           const auto op = web::firstQueryValue(req.query, "operator");
           // The rows come as JSON text: a sprint's list runs to thousands.
           std::string body = "{\"qsos\":";
           // On false nothing was appended, so the body becomes {"qsos":null} and not an empty
           // list, both without a sprint and without a matching contact.
           if (!s.appendSprintQSOs(body, op && *op == "me")) body += "null";
           body += "}\n";
           w.set("Content-Type", "application/json");
           w.status = 200;
           w.body = std::move(body);
         }});
  t.add({"GET", "/sprint/view-state", "handleGetSprintViewState", [&s](web::Request&, web::Response& w) {
           web::jsonResponse(w, SprintViewState{s.GetSprintViewActive()});
         }});
  t.add({"POST", "/sprint/view-state", "handleSetSprintViewState", [&s](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<SprintViewState>(req, w);
           if (!in) return;
           web::jsonResponse(w, SprintViewState{s.SetSprintViewActive(in->active)});
         }});
  t.add({"POST", "/sprint/backfill", "handleSprintBackfill", [&s](web::Request&, web::Response& w) {
           auto r = s.backfillAndSave();
           // A 500 here means that the save failed; the new tags stay in the log in memory.
           if (!r) return web::textError(w, 500, r.error().message());
           web::jsonResponse(w, *r);
         }});
  t.add({"GET", "/dev/time-anchor", "handleDevTimeAnchorGet",
         [&s](web::Request&, web::Response& w) { web::jsonResponse(w, buildTimeAnchorResponse(s)); }});
  t.add({"POST", "/dev/time-anchor", "handleDevTimeAnchor", [&s](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<TimeAnchorRequest>(req, w);
           if (!in) return;
           const std::string_view text = util::TrimSpace(in->anchor);
           if (text.empty()) {
             // The zero instant drops the skew and is not a move to 1970, so blank text returns to
             // the wall clock.
             s.setTimeAnchor(util::SysTime{});
           } else {
             auto t = util::ParseRFC3339(text);
             // Returning before the anchor is set leaves the clock where it was when the text
             // cannot be read.
             if (!t) return web::textError(w, 400, "invalid anchor (expected RFC3339): " + t.error().message());
             s.setTimeAnchor(*t);
           }
           // Built after the move, so the answer already shows the new time and skew.
           web::jsonResponse(w, buildTimeAnchorResponse(s));
         }});
}

}  // namespace vorq::app
