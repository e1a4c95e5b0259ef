/*
 * Fetches a callsign's licence as JSON over HTTP and turns it into a LookupResult. Lookup checks
 * the call, the request, the HTTP status, the JSON and the licence status in that order, so each
 * failure carries its own message. The described structs name the keys to read, and splitAddress
 * cuts town and state out of the second address line.
 */
#include "callook/callook.hpp"

#include <boost/describe.hpp>

#include "util/json.hpp"
#include "util/text.hpp"

namespace vorq::callook {

namespace {

// The parts of the answer the client reads; other keys are ignored.
struct Address {
  std::string line2;
};
BOOST_DESCRIBE_STRUCT(Address, (), (line2))

struct Location {
  std::string gridsquare;
};
BOOST_DESCRIBE_STRUCT(Location, (), (gridsquare))

struct Answer {
  std::string status;
  std::string name;
  Address address;
  Location location;
};
BOOST_DESCRIBE_STRUCT(Answer, (), (status, name, address, location))

}  // namespace

std::pair<std::string, std::string> splitAddress(std::string_view line2) {
  auto comma = line2.find(',');
  if (comma == line2.npos) return {std::string(util::TrimSpace(line2)), {}};
  std::string town(util::TrimSpace(line2.substr(0, comma)));
  // Trimming first puts the scan on the start of a word. The scan trims again from each position,
  // and a moved start marks white space: in "CT 06111" it moves at offset 2, leaving "CT".
  std::string_view rest = util::TrimSpace(line2.substr(comma + 1));
  // The first word ends where white space (of any kind) begins.
  size_t end = 0;
  while (end < rest.size() && util::TrimSpace(rest.substr(end)).data() == rest.data() + end) ++end;
  return {std::move(town), std::string(rest.substr(0, end))};
}

// Trailing slashes go because Lookup puts its own slash before the call.
Client::Client(std::string userAgent, std::string baseURL)
    : userAgent_(std::move(userAgent)), baseURL_(std::move(baseURL)) {
  while (baseURL_.ends_with('/')) baseURL_.pop_back();
}

util::Result<LookupResult> Client::Lookup(const fetch::Context& ctx, std::string_view call) const {
  std::string c = util::Normalize(call);
  if (c.empty()) return util::fail("callook: empty callsign");
  // Escaping keeps a call such as KH6/W1AW in one path segment, as KH6%2FW1AW.
  auto resp = fetch::Get(ctx, {.url = baseURL_ + "/" + fetch::EscapePathSegment(c) + "/json", .userAgent = userAgent_});
  if (!resp) return util::fail(resp.error().wrap("callook request"));
  if (resp->status != 200) return util::fail("callook http status: " + resp->statusText);
  auto answer = util::json::read<Answer>(resp->body);
  if (!answer) return util::fail(answer.error().wrap("callook json"));
  if (answer->status != "VALID") return util::fail(ErrCallookNotFound);
  auto [city, state] = splitAddress(answer->address.line2);
  return LookupResult{
      .Call = c,
      .Name = std::string(util::TrimSpace(answer->name)),
      .City = std::move(city),
      .State = std::move(state),
      .Grid = std::string(util::TrimSpace(answer->location.gridsquare)),
  };
}

}  // namespace vorq::callook
