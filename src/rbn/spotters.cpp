/*
 * Fetches the network's spotter list over HTTP and turns the JSON answer into entries, or into a
 * plain set of calls. A SpotterListSource supplies the address, FetchSpotterListFrom does the one
 * GET and hands the body to decode, and DiscoverAllSpotters reduces the result to unique calls.
 * Failures along the way pass through unavailable, so a caller tests for one sentinel and reads
 * the cause from the text.
 */
#include "rbn/spotters.hpp"

#include <cstdlib>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "fetch/fetch.hpp"
#include "logger/logger.hpp"
#include "util/fmt_text.hpp"

namespace vorq::rbn {

namespace json = boost::json;

namespace {

// The answer decoded but carried no list.
constexpr util::Sentinel kNoList{"no list"};

// The detail is flattened into the message and only ErrSpotterAPIUnavailable is attached as the
// cause, so an inner sentinel such as kNoList has to be tested before this is called.
std::unexpected<util::Error> unavailable(std::string_view detail) {
  return util::fail(util::Error(fmt::format("{}: {}", ErrSpotterAPIUnavailable.text, detail), &ErrSpotterAPIUnavailable));
}

// A text member: absent and null read as empty; any other kind is a fault.
util::Result<std::string> textMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return util::fail("member " + util::Quote(key) + " is not a string");
  return std::string(v->get_string());
}

util::Result<SpotterListResponse> decode(std::string_view body) {
  boost::system::error_code ec;
  json::value doc = json::parse(body, ec);
  if (ec) return util::fail(ec.message());
  SpotterListResponse out;
  // A body of just `null` counts as an answer without a list, not as a malformed one.
  if (doc.is_null()) return util::fail(kNoList);
  if (!doc.is_object()) return util::fail(std::string("the answer is not a JSON object"));
  const json::object& top = doc.get_object();
  if (const json::value* ts = top.if_contains("ts"); ts != nullptr && !ts->is_null()) {
    if (ts->is_int64()) {
      out.TS = ts->get_int64();
    } else if (ts->is_uint64() && ts->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out.TS = static_cast<std::int64_t>(ts->get_uint64());
    } else {
      // A fraction such as 1.5, a string, or a number above INT64_MAX ends here and fails the
      // whole answer, even if its list is good.
      return util::fail(std::string("member \"ts\" is not a whole number"));
    }
  }
  const json::value* list = top.if_contains("spotters");
  if (list == nullptr || list->is_null()) return util::fail(kNoList);
  if (!list->is_array()) return util::fail(std::string("member \"spotters\" is not a list"));
  out.Spotters.reserve(list->get_array().size());
  for (const json::value& item : list->get_array()) {
    // A null entry keeps its place as an empty one; DiscoverAllSpotters later drops it for its
    // empty call.
    if (item.is_null()) {
      out.Spotters.emplace_back();
      continue;
    }
    if (!item.is_object()) return util::fail(std::string("an entry of \"spotters\" is not an object"));
    auto call = textMember(item.get_object(), "c");
    if (!call) return util::fail(call.error());
    auto grid = textMember(item.get_object(), "g");
    if (!grid) return util::fail(grid.error());
    out.Spotters.push_back({std::move(*call), std::move(*grid)});
  }
  return out;
}

}  // namespace

std::string SpotterListSource::url() const {
  std::string base = siteURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kSpotterListPath);
}

SpotterListSource SpotterListSource::FromEnv() {
  SpotterListSource s;
  // A variable set to the empty text counts as unset; otherwise the address would be a bare path.
  if (const char* v = std::getenv(kSiteURLEnv); v != nullptr && *v != '\0') s.siteURL = v;
  return s;
}

util::Result<SpotterListResponse> FetchSpotterListFrom(const std::string& url, std::chrono::milliseconds timeout,
                                                       std::stop_token stop) {
  fetch::Request req;
  req.url = url;
  req.timeout = timeout;
  req.keepPartialBody = true;  // a body cut off is told apart from no answer
  auto resp = fetch::Get(fetch::Context::WithTimeout(timeout, std::move(stop)), req);
  if (!resp) return unavailable(resp.error().message());
  if (resp->status != 200) return unavailable(fmt::format("HTTP {}", resp->status));
  // Has to come before decode: with keepPartialBody a truncated body arrives as a success and
  // would otherwise be reported as bad JSON.
  if (!resp->incomplete.empty()) return unavailable("read body: " + resp->incomplete);
  auto list = decode(resp->body);
  if (!list) {
    if (list.error().is(kNoList)) return unavailable("missing 'spotters' field");
    return unavailable("decode: " + list.error().message());
  }
  return list;
}

std::set<std::string> DiscoverAllSpotters(const SpotterListSource& source) {
  auto list = FetchSpotterListFrom(source.url(), source.timeout, source.stop);
  if (!list) {
    logger::Printf("rbn: DiscoverAllSpotters: {}", list.error().message());
    return {};
  }
  std::set<std::string> out;
  for (auto& e : list->Spotters) {
    // Calls are compared exactly, so repeats merge but "QX3BB" and "qx3bb" stay two. Moving them
    // out is fine because the list is local and dropped on return.
    if (!e.Callsign.empty()) out.insert(std::move(e.Callsign));
  }
  return out;
}

}  // namespace vorq::rbn
