#pragma once
// Who hears of the spot feed beside the skimmer windows: each spot that
// passes the operator's filters, each read of the club's sked page and the
// skimmer window's clearing of its spot list. The Telegraph Month live slots
// are one such listener.
#include <string>
#include <vector>

#include "skimmer/sked_login.hpp"
#include "skimmer/spot.hpp"

namespace vorq::skimmer {

// Called on the feed's reader thread (spots), the sked reader's thread
// (logins) and a window's connection thread (the clear); never with a lock
// of the feed held.
class SpotObserver {
 public:
  virtual ~SpotObserver() = default;
  // A parsed spot relevant to the operator, before the spot pipeline sees it.
  virtual void spotRelevant(const Spot& spot) = 0;
  // Every station of a successful read of the sked page.
  virtual void skedRead(const std::vector<SkedLogin>& logins) = 0;
  // The skimmer window cleared its spot list.
  virtual void spotsCleared() = 0;
};

class NullSpotObserver final : public SpotObserver {
 public:
  void spotRelevant(const Spot&) override {}
  void skedRead(const std::vector<SkedLogin>&) override {}
  void spotsCleared() override {}
};

}  // namespace vorq::skimmer
