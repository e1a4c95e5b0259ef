#pragma once
// The network's list of active spotters (receiving stations) with their
// grid locators. Nothing is kept between calls: every call fetches anew.
#include <chrono>
#include <cstdint>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vorq::rbn {

// The network's web site; the list is kSpotterListPath on it.
inline constexpr std::string_view kSiteURL = "https://www.reversebeacon.net";
inline constexpr std::string_view kSpotterListPath = "/api/spotters.php";
// Replaces kSiteURL when set (the tests' stand-in).
inline constexpr const char* kSiteURLEnv = "VORQLOGGER_RBN_URL";

// Every failure of the list wraps this.
inline constexpr util::Sentinel ErrSpotterAPIUnavailable{"rbn: spotter API unavailable"};

struct SpotterEntry {
  std::string Callsign;  // as the service writes it
  std::string Grid;
};

struct SpotterListResponse {
  std::int64_t TS = 0;  // the list's time stamp
  std::vector<SpotterEntry> Spotters;
};

// Where and how the list is fetched.
struct SpotterListSource {
  std::string siteURL = std::string(kSiteURL);
  std::chrono::milliseconds timeout{15'000};
  std::stop_token stop;  // ends a fetch under way

  std::string url() const;
  // kSiteURLEnv's address when set, else the constant.
  static SpotterListSource FromEnv();
};

// One GET of `url` within `timeout`. Errors: "<sentinel>: <transport error>",
// "...: HTTP <status>", "...: read body: ...", "...: decode: ...",
// "...: missing 'spotters' field". An empty list is an answer.
util::Result<SpotterListResponse> FetchSpotterListFrom(const std::string& url, std::chrono::milliseconds timeout,
                                                       std::stop_token stop = {});

// Every spotter's call; on any failure the log line
// "rbn: DiscoverAllSpotters: <error>" and an empty set.
std::set<std::string> DiscoverAllSpotters(const SpotterListSource& source = {});

}  // namespace vorq::rbn
