#pragma once
// The Telegraph Month live slots: which grid cells someone could fill right
// now. Relevant spots of the feed and the stations of the club's sked page
// become slots (event, area, band) that live 15 minutes after their last
// report; a sked login naming a QZ5V designator claims that area, and spots
// of the area then show the claimant's call. Every change goes to the
// Telegraph Month windows; the progress route reads the snapshot.
//
// Locks: mu_ (tgmLiveMu) guards the slots and the claims and is a leaf:
// member look-ups happen before or after it, and every message is sent after
// it is released.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "app/spots/api.hpp"
#include "app/sprints/sprint_clock.hpp"
#include "app/sprints/tgm_live.hpp"
#include "membership/membership.hpp"
#include "skimmer/observer.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// The spot feed as the live slots start it: the spots room's.
class TGMFeedControl {
 public:
  virtual ~TGMFeedControl() = default;
  virtual bool connected() const = 0;
  // kErrRBNConnectInProgress when a connect is already under way.
  virtual util::Status connect() = 0;
  virtual void startSkedPoller() = 0;
};
class NullTGMFeedControl final : public TGMFeedControl {
 public:
  bool connected() const override { return false; }
  util::Status connect() override { return {}; }
  void startSkedPoller() override {}
};

struct TGMLiveEnv {
  // The application clock.
  std::function<util::SysTime()> now;
  // The current member list; null while none is loaded.
  std::function<membership::MemberDBPtr()> members;
  // Sends one message to the Telegraph Month windows; nullopt data is null.
  std::function<void(std::string_view type, std::optional<boost::json::value> data)> send;
  TGMFeedControl& feed;
  util::TaskSet& tasks;
};

// Whether a Telegraph Month season runs at t.
bool tgmSeasonActive(util::SysTime t);

class TGMLiveService final : public skimmer::SpotObserver,
                             public TGMLiveSource,
                             public TGMLiveFeed,
                             public TGMSeason {
 public:
  static constexpr std::chrono::seconds kTTL{900};
  static constexpr std::chrono::seconds kResend{15};
  static constexpr double kFreqChangeKHz = 0.5;

  explicit TGMLiveService(TGMLiveEnv env) : env_(std::move(env)) {}

  // ---- reports ----
  void noteTGMSpot(const skimmer::Spot& spot) EXCLUDES(mu_);
  void noteTGMSkedActivity(const std::vector<skimmer::SkedLogin>& logins) EXCLUDES(mu_);
  void ClearTGMLiveSlots() EXCLUDES(mu_);
  std::optional<TGMLive> tgmLiveSnapshot() const override EXCLUDES(mu_);
  // Starts the feed and the sked poller ("tgm-live-feed") while a season runs.
  void ensureTGMLiveFeed() override;
  bool tgmSeasonActive() const override;

  // The spot side's listener.
  void spotRelevant(const skimmer::Spot& spot) override { noteTGMSpot(spot); }
  void skedRead(const std::vector<skimmer::SkedLogin>& logins) override { noteTGMSkedActivity(logins); }
  void spotsCleared() override { ClearTGMLiveSlots(); }

  // ---- the steps, open for tests ----
  void updateTGMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                         const std::string& call, double freqKHz, bool realCall, std::string_view source,
                         util::SysTime now) EXCLUDES(mu_);
  void retireTGMOtherBands(const std::string& event, std::string_view call, const std::string& band) EXCLUDES(mu_);
  std::string tgmClaimFor(const std::string& area, util::SysTime now) const EXCLUDES(mu_);
  struct MemberMatch {
    const membership::Member* member = nullptr;
    std::string fullCall;
  };
  // The member list stays alive in `db` as long as the match is used.
  std::optional<MemberMatch> tgmLookupMember(const skimmer::Spot& spot, const membership::MemberDB& db) const;
  struct SlotPlace {
    std::string event;
    std::string area;
  };
  std::optional<SlotPlace> tgmMemberSlot(const membership::Member& m, std::string_view call,
                                         util::SysTime now) const;
  // Slots and claims held now (bounded by events, areas and bands).
  std::size_t slotCount() const EXCLUDES(mu_);
  std::size_t claimCount() const EXCLUDES(mu_);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // event, area, band
  struct Entry {
    std::string call;
    bool realCall = false;
    std::string source;
    double freqKHz = 0;
    util::SysTime lastSeen{};
    util::SysTime lastSent{};
  };
  struct Claim {
    std::string call;
    util::SysTime lastSeen{};
  };
  static TGMLiveSlot slotOf(const Key& k, const Entry& e, std::int64_t ageSec = 0);
  void send(std::string_view type, const TGMLiveSlot& slot) const;
  void runLiveFeed();

  TGMLiveEnv env_;
  mutable util::Mutex mu_;  // tgmLiveMu, a leaf
  mutable std::map<Key, Entry> slots_ GUARDED_BY(mu_);
  mutable std::map<std::string, Claim, std::less<>> claims_ GUARDED_BY(mu_);
};

}  // namespace vorq::app
