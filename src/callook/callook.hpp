#pragma once
// The client of the callook service: a public JSON lookup of United States
// amateur licences that needs no account.
#include <string>
#include <string_view>
#include <utility>

#include "fetch/fetch.hpp"
#include "util/error.hpp"

namespace vorq::callook {

inline constexpr std::string_view kBaseURL = "https://callook.info";
// The User-Agent until the program names its version.
inline constexpr std::string_view kDefaultUserAgent = "VORQLogger";

inline constexpr util::Sentinel ErrCallookNotFound{"callook: callsign not found"};

struct LookupResult {
  std::string Call;
  std::string Name;
  std::string City;
  std::string State;
  std::string Grid;
};

// The town and the state of an address line such as "NEWINGTON, CT 06111":
// the town is the text before the first comma, trimmed (the whole text when
// there is no comma), the state the first word after it (empty when none).
std::pair<std::string, std::string> splitAddress(std::string_view line2);

// Keeps no state of its own: any number of lookups may run at once.
class Client {
 public:
  // `userAgent` goes with every request ("VORQLogger/<version>"); `baseURL`
  // is scheme and host.
  explicit Client(std::string userAgent = std::string(kDefaultUserAgent), std::string baseURL = std::string(kBaseURL));

  // The licence of the callsign (trimmed, upper-cased) when the service calls
  // it valid; ErrCallookNotFound for any other status.
  util::Result<LookupResult> Lookup(const fetch::Context& ctx, std::string_view call) const;

 private:
  std::string userAgent_;
  std::string baseURL_;
};

}  // namespace vorq::callook
