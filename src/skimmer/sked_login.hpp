#pragma once
// One station logged in on the club's sked page, as the page lists it. The
// sked reader, the sked rows and the grid cache all take this one record.
#include <string>

namespace vorq::skimmer {

struct SkedLogin {
  std::string Callsign;  // as the page gives it: not trimmed, not upper-cased
  std::string Status;    // as the page gives it
  std::string Grid;      // trimmed; empty when the page gives none
};

}  // namespace vorq::skimmer
