/*
 * Turns HTTP requests into calls on the member service and its results into JSON. Each factory
 * returns a handler that holds the service by reference, so the service must live as long as the
 * routes do. Input is checked before the service is called, and a handler whose input is refused
 * returns early. A load or download that fails is still answered through the ordinary JSON path,
 * with the result's success flag and message telling the client what happened.
 */
#include "app/members/members_routes.hpp"

#include <string>

#include <boost/describe.hpp>

#include "app/members/members_service.hpp"
#include "logger/logger.hpp"
#include "util/text.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace {

// BOOST_DESCRIBE_STRUCT below exposes the field by its name, so "path" is also the key the request
// body must use.
struct LoadInput {
  std::string path;
};
BOOST_DESCRIBE_STRUCT(LoadInput, (), (path))

bool digits(std::string_view s) {
  // Empty text passes, so the caller has to fix the length first, as parseQueryDate does.
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A malformed date gives the same answer as a missing one: the lookup goes on without a date and
// the request is not refused.
std::optional<membership::Date> queryDate(const web::Request& req) {
  auto text = web::firstQueryValue(req.query, "date");
  return text ? parseQueryDate(*text) : std::nullopt;
}

}  // namespace

std::optional<membership::Date> parseQueryDate(std::string_view s) {
  // The length test comes first because it keeps the indexing and every substr below in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // std::stoi alone would also take a sign or leading blanks, such as "+1" for a month.
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return std::nullopt;
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
  const membership::Date date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // Catches days the digits cannot rule out: 2023-02-29 has the right shape but is no day of the
  // calendar.
  if (!date.ok()) return std::nullopt;
  return date;
}

web::Handler handleMembershipStatus(MemberService& members) {
  return [&members](web::Request&, web::Response& w) { web::jsonResponse(w, members.GetMemberDBStatus()); };
}

web::Handler handleMembershipLoad(MemberService& members) {
  return [&members](web::Request& req, web::Response& w) {
    auto in = web::decodeJSON<LoadInput>(req, w);
    if (!in) return;
    if (in->path.empty()) return web::textError(w, 400, "Path is required");
    if (!web::requireUsablePath(w, "path", in->path)) return;
    web::jsonResponse(w, members.LoadMemberDBFromFile(in->path));
  };
}

web::Handler handleMembershipFileStatus(MemberService& members) {
  return [&members](web::Request&, web::Response& w) {
    const MembershipFileStatusResult r = members.GetMembershipFileStatus();
    logger::Printf("Membership file status: exists={}, ageDays={}, isStale={}, path={}", r.exists, r.ageDays,
                   r.isStale, r.filePath);
    web::jsonResponse(w, r);
  };
}

web::Handler handleMembershipDownload(MemberService& members) {
  return [&members](web::Request&, web::Response& w) {
    logger::Line("Starting membership database download...");
    const DownloadMembershipResult r = members.DownloadMembershipDB();
    logger::Printf("Download result: success={}, message={}, memberCount={}", r.success, r.message, r.memberCount);
    web::jsonResponse(w, r);
  };
}

web::Handler handleMembershipSearch(MemberService& members) {
  return [&members](web::Request& req, web::Response& w) {
    const std::string q = web::firstQueryValue(req.query, "q").value_or("");
    // Only the exact text "1" turns this on; "true" leaves the search inexact.
    const bool exact = web::firstQueryValue(req.query, "exact").value_or("") == "1";
    // A window that shows only the first rows of a wide exact answer asks
    // for no more than those; zero or less asks for every match.
    std::int64_t limit = 0;
    if (!web::decodeQuery(req, w, {web::queryInt("limit", limit)})) return;
    // The sign is tested before the cast, since -1 as a size_t would become the largest possible
    // limit.
    web::jsonResponse(w, members.SearchMembers(q, exact, limit > 0 ? static_cast<std::size_t>(limit) : 0));
  };
}

web::Handler handleMemberLookupByCall(MemberService& members) {
  return [&members](web::Request& req, web::Response& w) {
    auto call = web::requireURLParam(req, w, "call");
    if (!call) return;
    web::jsonResponse(w, members.LookupMemberByCallAsOf(*call, queryDate(req)));
  };
}

web::Handler handleMemberLookupByVORQ(MemberService& members) {
  return [&members](web::Request& req, web::Response& w) {
    auto number = web::requireURLParam(req, w, "vorq");
    if (!number) return;
    web::jsonResponse(w, members.LookupMemberByVORQAsOf(*number, queryDate(req)));
  };
}

web::Handler handleGetOperatorInfo(MemberService& members) {
  return [&members](web::Request&, web::Response& w) { web::jsonResponse(w, members.GetOperatorInfo()); };
}

}  // namespace vorq::app
