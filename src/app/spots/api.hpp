#pragma once
// What the spots room asks of other areas, each with a Null beside it that
// the wiring replaces by the real one, and what other rooms may use of it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "roster/roster.hpp"
#include "skimmer/sked_login.hpp"
#include "util/error.hpp"
#include "util/task.hpp"

namespace vorq::app {

// ---- what the spots room asks of others ----

// The award log as the spot side reads it: the watch or alternate award
// log when one is loaded and is not the open log's file, else the open log.
class SpotAwardLog {
 public:
  virtual ~SpotAwardLog() = default;
  // Runs f on the award log under the award lock (the slot's read lock,
  // then the open log's); f must not call back into the log.
  virtual void readAwardLog(const std::function<void(const model::LogFile&)>& f) const = 0;
  // Reads the watch log again when its file changed on disk.
  virtual void reloadWatchLogIfChanged() = 0;
};
class NullSpotAwardLog final : public SpotAwardLog {
 public:
  void readAwardLog(const std::function<void(const model::LogFile&)>& f) const override {
    static const model::LogFile empty;
    f(empty);
  }
  void reloadWatchLogIfChanged() override {}
};

// The club's member list and the signal of its first arrival.
class SpotMemberList {
 public:
  virtual ~SpotMemberList() = default;
  // Null until a first list is installed.
  virtual membership::MemberDBPtr memberDB() const = 0;
  // Raised once the first list is installed; null when there is none to
  // wait for.
  virtual const util::QuitSignal* memberDBReady() const = 0;
};
class NullSpotMemberList final : public SpotMemberList {
 public:
  membership::MemberDBPtr memberDB() const override { return nullptr; }
  const util::QuitSignal* memberDBReady() const override { return nullptr; }
};

// The club's award rosters; null when none was ever fetched.
class SpotRosters {
 public:
  virtual ~SpotRosters() = default;
  virtual roster::AllRostersPtr rosters() const = 0;
};
class NullSpotRosters final : public SpotRosters {
 public:
  roster::AllRostersPtr rosters() const override { return nullptr; }
};

// The background grid look-up of a spotted station: answers the grid known
// now (or empty) at once; a look-up that finds one later is announced to the
// skimmer windows by the lookups room ("spot-grid-resolved").
class SpotGrids {
 public:
  virtual ~SpotGrids() = default;
  virtual std::string ResolveGridAsync(std::string_view call) = 0;
  // The station's grid, waiting for a look-up when none is known (may take
  // seconds); empty when none is found.
  virtual std::string ResolveGrid(std::string_view call) = 0;
  // The grids the sked page gives with its logins, for the cache.
  virtual void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) = 0;
};
class NullSpotGrids final : public SpotGrids {
 public:
  std::string ResolveGridAsync(std::string_view) override { return {}; }
  std::string ResolveGrid(std::string_view) override { return {}; }
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>&) override {}
};

// Whether a Telegraph Month season runs at the application clock: a
// Telegraph Month window then consumes the feed like a skimmer window.
class TGMSeason {
 public:
  virtual ~TGMSeason() = default;
  virtual bool tgmSeasonActive() const = 0;
};
class NullTGMSeason final : public TGMSeason {
 public:
  bool tgmSeasonActive() const override { return false; }
};

// ---- what other rooms may use ----

// A second connect while one is under way; compared by identity.
inline constexpr util::Sentinel kErrRBNConnectInProgress{"RBN connection already in progress"};

class SpotFeed {
 public:
  virtual ~SpotFeed() = default;
  virtual bool IsRBNConnected() const = 0;
  // Recomputes the spot marks from the award log in the background.
  virtual void refreshSkimmerFromMemory() = 0;
  virtual void onOperatorCallsignChanged() = 0;
  virtual void rebuildSpotProcessor() = 0;
};

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/spots/spots_service.hpp"
#include "app/spots/spots_modules.hpp"
#endif
