/*
 * Turns HTTP requests into calls on the lookup, grid and fill services and writes their results as
 * JSON. Each function returns a handler that captures its service by reference, so the service
 * must outlive the handler. The call lookup, the sign-in and the credential test share one bound
 * on waiting requests and one timeout; a cached answer or an existing session needs no place in
 * that bound. A failed lookup or sign-in is told in the response body, not by an error status.
 */
#include "app/lookups/lookups_routes.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include <cstddef>
#include <optional>

#include "app/lookups/fill_service.hpp"
#include "app/lookups/grid_service.hpp"
#include "app/lookups/lookup_service.hpp"
#include "logger/logger.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"
#include "util/wait_bound.hpp"
#include "web/body_limit.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

constexpr auto kRouteTimeout = std::chrono::seconds(15);
// Requests waiting for QRZ or callook at once (call lookups, sign-ins,
// credential tests, whatever their call): a service that accepts and never
// answers holds this many, not every connection. One more is answered at
// once with kLookupsCrowded.
constexpr std::size_t kLookupWaiters = 16;
inline constexpr util::Sentinel kLookupsCrowded{
    "too many requests are waiting for QRZ or callook already; try again in a moment"};

// The one bound of the routes that wait for QRZ or callook.
util::WaitBound& lookupWaits() {
  // A function-local static, so all handlers count against the same bound and its first use from
  // several threads builds it once.
  static util::WaitBound bound(kLookupWaiters);
  return bound;
}

struct QRZLookupResponse {
  bool success = false;
  std::string name, qth, spc, country, dxcc, grid, message;
};
// A new field has to be added to this list to reach the JSON, and to the list below if it should
// vanish when empty.
BOOST_DESCRIBE_STRUCT(QRZLookupResponse, (), (success, name, qth, spc, country, dxcc, grid, message))
VORQ_JSON_OMIT_EMPTY(QRZLookupResponse, "name", "qth", "spc", "country", "dxcc", "grid", "message")

struct QRZStatusResponse {
  bool enabled = false;
  bool hasSession = false;
};
BOOST_DESCRIBE_STRUCT(QRZStatusResponse, (), (enabled, hasSession))

struct QRZTestResponse {
  bool success = false;
  std::string message;
  std::string subExp;
};
BOOST_DESCRIBE_STRUCT(QRZTestResponse, (), (success, message, subExp))
VORQ_JSON_OMIT_EMPTY(QRZTestResponse, "subExp")

struct QRZFillStartInput {
  bool resume = false;
};
BOOST_DESCRIBE_STRUCT(QRZFillStartInput, (), (resume))

}  // namespace

// Asks the cache first, so a known call is answered even when the bound is full.
web::Handler handleQRZLookup(LookupService& lookups) {
  return [&lookups](web::Request& req, web::Response& w) {
    auto call = web::requireURLParam(req, w, "call");
    if (!call) return;
    util::Result<LookupAnswer> r = LookupAnswer{};
    if (auto cached = lookups.cachedAnswer(*call)) {
      r = std::move(*cached);
    } else if (auto pass = lookupWaits().enter()) {
      // The pass lives until the end of this if statement: it covers the whole lookup but not the
      // writing of the response.
      r = lookups.LogEntryLookupCached(fetch::Context::WithTimeout(kRouteTimeout), *call);
    } else {
      r = util::fail(kLookupsCrowded);
    }
    QRZLookupResponse out;
    if (!r) {
      // Not configured and crowded are expected outcomes; they reach the user as a message but
      // would only fill the log.
      if (!r.error().is(qrz::ErrNotConfigured) && !r.error().is(kLookupsCrowded)) {
        logger::Printf("QRZ lookup {} failed: {}", util::CutForLog(*call), util::CutForLog(r.error().message()));
      }
      out.message = r.error().message();
    } else if (!r->has_value()) {
      out.message = "not found: " + *call;
    } else {
      const qrz::LookupResult& res = **r;
      out.success = true;
      out.name = util::TitleCaseIfUpper(res.Name);
      out.qth = res.QTH;
      out.spc = lookupSPC(res);
      // The country is worked out at display time: an answer with "United States" and DXCC "110"
      // is shown as Hawaii, while the cached answer stays as it was.
      out.country = qrzCountryName(res.Country, res.DXCC);
      out.dxcc = res.DXCC;
      out.grid = res.Grid;
    }
    web::jsonResponse(w, out);
  };
}

// Enabled means that a client could be had, so a switched-on QRZ without a loadable password reads
// as disabled. No sign-in is attempted here.
web::Handler handleQRZStatus(LookupService& lookups) {
  return [&lookups](web::Request&, web::Response& w) {
    QRZStatusResponse out;
    if (auto client = lookups.getQRZClient()) {
      out.enabled = true;
      out.hasSession = client->HasSession();
    }
    web::jsonResponse(w, out);
  };
}

web::Handler handleQRZAuthenticate(LookupService& lookups) {
  return [&lookups](web::Request&, web::Response& w) {
    QRZStatusResponse out;
    auto client = lookups.getQRZClient();
    if (client) {
      out.enabled = true;
      // An existing session is reported without taking a pass or sending a request.
      if (client->HasSession()) {
        out.hasSession = true;
      } else if (auto pass = lookupWaits().enter()) {  // crowded: no session yet, asked again later
        if (auto r = client->TestAuth(fetch::Context::WithTimeout(kRouteTimeout)); r) {
          // A failed sign-in goes to the log only; the response then shows enabled without a
          // session.
          out.hasSession = true;
        } else if (!r.error().is(qrz::ErrNotConfigured)) {
          logger::Printf("QRZ auth failed: {}", r.error().message());
        }
      }
    }
    web::jsonResponse(w, out);
  };
}

// Tests the credentials in the body or, when either is missing, the saved ones through the shared
// client.
web::Handler handleQRZTestCredentials(LookupService& lookups) {
  return [&lookups](web::Request& req, web::Response& w) {
    if (web::refuseOversizedBody(req, w)) return;
    std::string user, password;
    // An empty body is valid and means the saved credentials.
    if (!util::TrimSpace(req.body()).empty()) {
      json::error_code ec;
      json::value v = json::parse(req.body(), ec);
      if (ec || !v.is_object()) return web::textError(w, 400, "invalid request body");
      const auto& o = v.as_object();
      // A value that is not a string is ignored and counts as missing.
      if (const auto* u = o.if_contains("qrzUsername"); u && u->is_string()) user = u->as_string();
      if (const auto* p = o.if_contains("qrzPassword"); p && p->is_string()) password = p->as_string();
    }
    const auto ctx = fetch::Context::WithTimeout(kRouteTimeout);
    std::shared_ptr<qrz::Client> client;
    // Both are needed: a user name sent without a password tests the saved pair, not a mixture. A
    // client made here is closed when the handler drops it.
    if (!user.empty() && !password.empty()) {
      client = lookups.makeClient(user, password);
    } else {
      client = lookups.getQRZClient();
    }
    std::fill(password.begin(), password.end(), '\0');
    QRZTestResponse out;
    if (!client) {
      out.message = "QRZ is disabled or no password is saved";
      return web::jsonResponse(w, out);
    }
    // Taken after the client check, so a request that cannot be tested uses no place in the bound.
    auto pass = lookupWaits().enter();
    if (!pass) {
      out.message = kLookupsCrowded.text;
    } else if (auto r = client->TestAuth(ctx); r) {
      out.success = true;
      out.message = "Authenticated";
      out.subExp = *r;
    } else {
      out.message = r.error().message();
    }
    web::jsonResponse(w, out);
  };
}

web::Handler handleResolveGrid(GridService& grids) {
  return [&grids](web::Request& req, web::Response& w) {
    auto call = web::requireURLParam(req, w, "call");
    if (!call) return;
    // Only the exact value "1" turns this on; "true" or a missing parameter leaves it off.
    const bool external = web::firstQueryValue(req.query, "external") == std::optional<std::string>("1");
    web::jsonResponse(w, grids.resolveForRoute(*call, external));
  };
}

web::Handler handleGetGridSquares(GridService& grids, const ActiveSprintScope& sprint) {
  return [&grids, &sprint](web::Request&, web::Response& w) {
    // The sprint view is read at each request, so a change shows without registering the route
    // again.
    web::jsonResponse(w, grids.GetGridSquares(sprint.sprintViewActive()));
  };
}

web::Handler handleGetGridBearing(GridService& grids) {
  return [&grids](web::Request& req, web::Response& w) {
    // A missing "to" is passed on as an empty text.
    web::jsonResponse(w, grids.GridBearing(web::firstQueryValue(req.query, "to").value_or("")));
  };
}

web::Handler handleQRZFillStart(FillService& fill) {
  return [&fill](web::Request& req, web::Response& w) {
    auto in = web::decodeJSON<QRZFillStartInput>(req, w);
    if (!in) return;
    auto st = fill.StartQRZFill(in->resume);
    if (!st) {
      const std::string& text = st.error().message();
      // The busy case is recognised by its wording. If the fill service changes the words "already
      // running", the answer turns from 409 into 400.
      const bool busy = text.find("already running") != std::string::npos && !st.error().is(qrz::ErrNotConfigured);
      return web::textError(w, busy ? 409 : 400, text);
    }
    web::jsonResponse(w, *st);
  };
}

web::Handler handleQRZFillCancel(FillService& fill) {
  return [&fill](web::Request&, web::Response& w) {
    fill.CancelQRZFill();
    // Success is reported whether or not a fill was running.
    web::jsonResponse(w, json::value{{"success", true}});
  };
}

web::Handler handleQRZFillStatus(FillService& fill) {
  return [&fill](web::Request&, web::Response& w) {
    if (auto st = fill.QRZFillStatus()) return web::jsonResponse(w, *st);
    // Without a status to report, the answer is a fixed object with both flags false.
    web::jsonResponse(w, json::value{{"active", false}, {"hasSidecar", false}});
  };
}

}  // namespace vorq::app
