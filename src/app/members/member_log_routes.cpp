/*
 * Turns two kinds of request into calls of the member-log service and writes the results as JSON.
 * Each handler checks its input first and returns early when it does not fit. Both capture the
 * service by reference, so it must outlive them.
 */
#include "app/members/member_log_routes.hpp"

#include <string>

#include <boost/describe.hpp>

#include "app/members/member_log_service.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "web/body_limit.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace {

struct FillInput {
  std::string scope;
};
BOOST_DESCRIBE_STRUCT(FillInput, (), (scope))

}  // namespace

web::Handler handlePreviousQSOs(MemberLogService& svc) {
  return [&svc](web::Request& r, web::Response& w) {
    auto call = web::requireURLParam(r, w, "call");
    if (!call) return;
    PreviousQSOsQuery q;
    if (!web::decodeQuery(r, w,
                          {web::queryText("band", q.band), web::queryBool("partial", q.partial),
                           web::queryInt("exclude", q.exclude), web::queryBool("sprintOnly", q.sprintOnly)})) {
      return;
    }
    web::jsonResponse(w, svc.GetPreviousQSOsForCall(*call, q));
  };
}

web::Handler handleAddVORQNumbers(MemberLogService& svc) {
  return [&svc](web::Request& r, web::Response& w) {
    if (web::refuseOversizedBody(r, w)) return;
    FillInput in;
    // An empty body, a blank one and a JSON null all keep the default scope; any other value that
    // is not a fitting object gets a 400.
    if (!util::TrimSpace(r.body()).empty()) {
      auto v = util::json::parse(r.body());
      if (!v || !(v->is_object() || v->is_null()) || (v->is_object() && !util::json::overlay(in, *v))) {
        return web::textError(w, 400, "invalid request body");
      }
    }
    // Just the exact text "vorq-only" narrows the fill; a missing or unknown scope means "all-cw".
    const std::string scope = in.scope == "vorq-only" ? "vorq-only" : "all-cw";
    AddVORQNumbersResult res = svc.AddVORQNumbersToLog(scope);
    // Comes after the fill has returned, so the statistics task wakes to the changed log.
    svc.signalStats();
    web::jsonResponse(w, res);
  };
}

}  // namespace vorq::app
