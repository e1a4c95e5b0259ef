#pragma once
// What the rest of the program may ask of a spot processor: the member
// lookup of the skimmer window and the last frequency a station was spotted
// on.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "skimmer/needed.hpp"
#include "util/json.hpp"

namespace vorq::skimmer {

// The answer of a member lookup; members named as their JSON keys.
struct LookupResult {
  bool found = false;
  std::string query;
  std::string callsign;
  std::string memberInfo;
  std::string vorq;
  std::string name;
  std::string spc;
  std::vector<std::string> youNeed;
  std::vector<std::string> theyNeed;
  bool isFriend = false;
  bool isYou = false;
  bool silentKey = false;
  std::string notes;
  std::optional<int> miles;    // filled by the route
  std::optional<int> bearing;  // filled by the route
  std::string freq;            // filled by the route
};
BOOST_DESCRIBE_STRUCT(LookupResult, (),
                      (found, query, callsign, memberInfo, vorq, name, spc, youNeed, theyNeed, isFriend, isYou,
                       silentKey, notes, miles, bearing, freq))
VORQ_JSON_OMIT_EMPTY(LookupResult, "miles", "bearing", "freq")

// A query that names a member number: at least one character left after a
// final "D", "H" or "J" of a query of two or more characters is taken off,
// and it reads as a whole number (a sign allowed).
bool isInteractiveNumericLookup(std::string_view query);

class ExportedSpotProcessor {
 public:
  explicit ExportedSpotProcessor(std::shared_ptr<SpotProcessor> sp);

  // (found, kHz) of the station's last passing spot.
  std::pair<bool, double> LastSpotKHz(std::string_view call) const;
  LookupResult Lookup(std::string_view query) const;

  const std::shared_ptr<SpotProcessor>& processor() const { return sp_; }

 private:
  // Plain member number → the member's current call, made at the first
  // number query.
  const std::unordered_map<std::string, std::string>& numberIndex() const;

  std::shared_ptr<SpotProcessor> sp_;
  mutable std::once_flag indexOnce_;
  mutable std::unordered_map<std::string, std::string> byNumber_;
};

}  // namespace vorq::skimmer
