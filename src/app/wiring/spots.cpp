// What the spots room is handed: the award log, the member list, the rosters
// and the grid look-up.
#include "app/wiring/adapters.hpp"

namespace vorq::app {

namespace {

// The award log, the member list, the rosters and the grid look-up as the
// spots room reads them.
class SpotSourcesOfRooms final : public SpotSources {
 public:
  SpotSourcesOfRooms(std::shared_ptr<LogService> log, std::shared_ptr<const MemberService> members,
                     std::shared_ptr<const RosterService> rosters, std::shared_ptr<GridService> grids)
      : log_(std::move(log)), members_(std::move(members)), rosters_(std::move(rosters)), grids_(std::move(grids)) {}
  void readAwardLog(const std::function<void(const model::LogFile&)>& f) const override {
    // The choice between the alternate log and the open log is made inside the callback, so f sees
    // only the one picked. It gets a reference and runs before readAwardLogs returns; a caller
    // that needs contacts later should copy them.
    log_->readAwardLogs([&f](const model::LogFile* alternate, const model::LogFile& open) {
      f(*ChooseAwardLog(alternate, open).log);
    });
  }
  void reloadWatchLogIfChanged() override { log_->reloadWatchLogIfChanged(); }
  membership::MemberDBPtr memberDB() const override { return members_->GetMemberDB(); }
  // A bare pointer that carries no ownership; members_ keeps the member service itself alive as
  // long as this adapter.
  const util::QuitSignal* memberDBReady() const override { return members_->memberDBReady(); }
  roster::AllRostersPtr rosters() const override { return rosters_->getRosters(); }
  std::string ResolveGridAsync(std::string_view call) override { return grids_->ResolveGridAsync(call); }
  // The sourced answer is a pair, of which the spots room gets only the first half, the grid text.
  std::string ResolveGrid(std::string_view call) override { return grids_->ResolveGridSourced(call, false).first; }
  void primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) override {
    grids_->primeGridsFromSked(logins);
  }

 private:
  std::shared_ptr<LogService> log_;
  std::shared_ptr<const MemberService> members_;
  std::shared_ptr<const RosterService> rosters_;
  std::shared_ptr<GridService> grids_;
};

}  // namespace

// Wire dereferences this one object for four SpotsEnv fields: awardLog, members, rosters and
// grids. It must therefore outlive the spots room, which is why roomKeeping holds the pointer
// until that room is deleted.
std::shared_ptr<SpotSources> SpotSourcesOf(std::shared_ptr<LogService> log, std::shared_ptr<const MemberService> members,
                                           std::shared_ptr<const RosterService> rosters,
                                           std::shared_ptr<GridService> grids) {
  return std::make_shared<SpotSourcesOfRooms>(std::move(log), std::move(members), std::move(rosters), std::move(grids));
}

}  // namespace vorq::app
