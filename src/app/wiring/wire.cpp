#include "app/wiring.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "app/awards/award_common.hpp"
#include "app/awards/aspen_status.hpp"
#include "app/awards/award_log.hpp"
#include "app/awards/award_log_routes.hpp"
#include "app/awards/awards_modules.hpp"
#include "app/awards/awards_service.hpp"
#include "app/awards/full_progress.hpp"
#include "app/awards/qrp_status.hpp"
#include "app/awards/ragchew_status.hpp"
#include "app/awards/vaunt.hpp"
#include "app/awards/was_status.hpp"
#include "app/core/api.hpp"
#include "app/core/core_modules.hpp"
#include "app/diagnostics/diagnostics_module.hpp"
#include "app/diagnostics/probes.hpp"
#include "app/core/api.hpp"
#include "app/log/api.hpp"
#include "app/log/journal_service.hpp"
#include "app/log/log_modules.hpp"
#include "app/log/log_service.hpp"
#include "app/log/notes_service.hpp"
#include "app/lookups/api.hpp"
#include "app/lookups/fill_service.hpp"
#include "app/lookups/grid_service.hpp"
#include "app/lookups/lookup_service.hpp"
#include "app/lookups/lookups_modules.hpp"
#include "app/lookups/migration.hpp"
#include "app/members/member_log_service.hpp"
#include "app/members/members_modules.hpp"
#include "app/members/members_service.hpp"
#include "app/members/roster_service.hpp"
#include "app/radio/icomlan_password.hpp"
#include "app/radio/radio_modules.hpp"
#include "app/radio/radio_service.hpp"
#include "app/shell/api.hpp"
#include "app/spots/spots_modules.hpp"
#include "app/spots/spots_service.hpp"
#include "app/sprints/calendar_policy.hpp"
#include "app/sprints/sprint_clock.hpp"
#include "app/sprints/sprint_module.hpp"
#include "app/sprints/sprint_service.hpp"
#include "app/sprints/sprint_spots.hpp"
#include "app/sprints/tgm_live_service.hpp"
#include "app/sprints/results_routes.hpp"
#include "app/sprints/results_service.hpp"
#include "app/sprints/tgm_routes.hpp"
#include "app/sprints/tgm_service.hpp"
#include "app/teams/api.hpp"
#include "logger/logger.hpp"
#include "logstore/open_log.hpp"
#include "membership/download.hpp"
#include "rbn/connection.hpp"
#include "rbn/spotters.hpp"
#include "skimmer/sked.hpp"
#include "util/json_text.hpp"

namespace vorq::app {

namespace {

// A room made over references keeps what they refer to alive through its
// deleter, which lets go of them once the room is deleted. A deleter lives
// as long as the room's control block, which any weak pointer to the room
// keeps: kept until then, what the room used could hold such a weak pointer
// (a link filled in after the room was made) and so keep itself alive.
template <class T, class... Keep>
std::shared_ptr<T> roomKeeping(T* room, Keep... keep) {
  return std::shared_ptr<T>(room, [kept = std::make_tuple(std::move(keep)...)](T* p) mutable {
    delete p;
    kept = decltype(kept){};
  });
}

// The core's settings window names the open log.
class OpenLogNameOfLog final : public OpenLogName {
 public:
  explicit OpenLogNameOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return log_->openLogPath(); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The shell's file dialogs start where the user's logs are.
class LogLocationsOfLog final : public LogLocations {
 public:
  explicit LogLocationsOfLog(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::string openLogPath() const override { return OpenLogPath(*log_); }
  std::vector<std::string> recentLogs() const override { return RecentLogs(*log_); }

 private:
  std::shared_ptr<const LogService> log_;
};

// The sprint settings read and change the bonus kept in the open log.
class LogSprintBonusOfLog final : public LogSprintBonus {
 public:
  explicit LogSprintBonusOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  SprintBonus sprintBonus() const override {
    auto [station, points] = SprintBonusOfLog(*log_);
    return {std::move(station), points};
  }
  void setSprintBonus(const SprintBonus& b) override { SetSprintBonusOfLog(*log_, b.station, b.points); }

 private:
  std::shared_ptr<LogService> log_;
};

// The log's last used frequency and band, kept where the log-entry windows'
// start data reads them.
class AppLastUsed final : public LastUsedStore {
 public:
  explicit AppLastUsed(App& app) : app_(app) {}
  void setLastUsed(const std::string& freq, const std::string& band) override { app_.setLastUsed(freq, band); }

 private:
  App& app_;
};

// The club sked page's per-call profile, for the grid cache.
class SkedPageGrids final : public SkedGridSource {
 public:
  explicit SkedPageGrids(skimmer::SkedServer server) : server_(std::move(server)) {}
  util::Result<std::string> fetchGridsquare(const fetch::Context& ctx, const std::string& call) override {
    return skimmer::FetchGridsquare(ctx, call, server_);
  }

 private:
  const skimmer::SkedServer server_;
};

// The grids of the open log's contacts for the worked-grid report.
class OpenLogGrids final : public LoggedGrids {
 public:
  explicit OpenLogGrids(std::shared_ptr<const LogService> log) : log_(std::move(log)) {}
  std::vector<std::string> contactGrids(const std::function<bool(const model::QSO&)>& include) const override {
    return log_->openLog().Read([&include](const logstore::OpenLog::ReadView& v) {
      std::vector<std::string> out;
      out.reserve(v.qsos().size());
      for (const model::QSO& q : v.qsos()) {
        if (!q.Grid.empty() && (!include || include(q))) out.push_back(q.Grid);
      }
      return out;
    });
  }

 private:
  std::shared_ptr<const LogService> log_;
};

// The open log as the bulk grid fill sees it: each grid it writes is an edit
// of the contact, tracked and journaled like one made in a window.
class OpenLogGridFill final : public GridFillLog {
 public:
  explicit OpenLogGridFill(std::shared_ptr<LogService> log) : log_(std::move(log)) {}

  FillLogSnapshot snapshot() const override {
    return log_->openLog().Read([](const logstore::OpenLog::ReadView& v) {
      FillLogSnapshot s;
      s.open = !v.qsos().empty();
      s.path = v.log().FilePath;
      for (std::size_t i = 0; i < v.qsos().size(); ++i) {
        const model::QSO& q = v.qsos()[i];
        std::string call = util::Normalize(q.Call);
        if (call.empty()) continue;
        s.contacts.push_back({i, q.OriginalIndex, std::move(call), model::FormatYYYYMMDD(q.Date),
                              model::FormatHHMMSS(q.TimeOn), q.Band});
      }
      return s;
    });
  }

  bool applyGrid(const FillContact& c, const std::string& grid) override {
    model::QSO after;
    std::uint64_t seq = 0;
    log_->ensureSession();
    const bool changed = log_->openLog().Change([&](logstore::OpenLog::View& v) {
      auto& qsos = v.qsos();
      if (c.index >= qsos.size()) return false;
      model::QSO& q = qsos[c.index];
      // Edited, deleted or moved by a sort since the run started: left alone.
      if (q.OriginalIndex != c.originalIndex || model::FormatYYYYMMDD(q.Date) != c.date ||
          model::FormatHHMMSS(q.TimeOn) != c.timeOn || q.Band != c.band || util::Normalize(q.Call) != c.call) {
        return false;
      }
      if (q.Grid == grid) return false;
      v.changes().MarkEdited(c.index, q);
      q.Grid = grid;
      q.Modified = true;
      v.log().Modified = true;
      after = q;
      seq = v.ReserveJournalSeq();
      return true;
    });
    if (changed) (void)log_->appendToJournal("update", seq, after);
    return changed;
  }

  util::Status save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    if (r.success) return {};
    if (r.staleFile) return util::fail(kLogChangedOnDisk);
    return util::fail(r.message);
  }

  void contactsChanged() override { log_->afterContactChange(false); }

 private:
  std::shared_ptr<LogService> log_;
};

// The open log as the members room reads it and fills member numbers into
// it: each contact the fill changes is an edit, tracked and journaled like
// one made in a window.
// Changes contacts of the open log under its write lock: each contact `f`
// reports as edited is recorded in the change tracker and journaled, and the
// log is marked modified, not saved.
template <class Changer>
void changeOpenLogContacts(LogService& log, const Changer& f) {
  std::vector<std::pair<std::uint64_t, model::QSO>> records;
  log.ensureSession();
  log.openLog().Change([&](logstore::OpenLog::View& v) {
    f(v.qsos(), [&](std::size_t i, const model::QSO& before) {
      v.changes().MarkEdited(i, before);
      v.log().Modified = true;
      records.emplace_back(v.ReserveJournalSeq(), v.qsos()[i]);
    });
  });
  // A failure has told every window already; the changes stand.
  for (const auto& [seq, after] : records) (void)log.appendToJournal("update", seq, after);
  if (!records.empty()) log.contactsRefreshed();
}

class OpenLogForMembers final : public MembersLogAccess {
 public:
  explicit OpenLogForMembers(std::shared_ptr<LogService> log) : log_(std::move(log)) {}

  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.qsos()); });
  }

  void change(const Changer& f) override { changeOpenLogContacts(*log_, f); }

  void signalStats() override { log_->signalStats(); }

 private:
  std::shared_ptr<LogService> log_;
};

// The open log as the sprint room reads, tags and saves it.
class OpenLogForSprints final : public SprintLogAccess {
 public:
  explicit OpenLogForSprints(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.qsos()); });
  }
  void change(const Changer& f) override { changeOpenLogContacts(*log_, f); }
  std::pair<bool, std::string> save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    return {r.success, r.message};
  }
  std::string effectiveOperatorCall() const override { return log_->effectiveOperatorCall(); }
  void appendRow(std::string& out, const model::QSO& q, std::size_t rowNum, std::size_t masterIndex) const override {
    QSOData d = qsoToQSOData(q, static_cast<std::int64_t>(rowNum));
    d.masterIndex = static_cast<std::int64_t>(masterIndex);
    util::json::appendText(out, d);
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The open log as the sprint results read it: path, station, contacts.
class OpenLogForSprintResults final : public SprintResultsLog {
 public:
  explicit OpenLogForSprintResults(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void read(const Reader& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The joined sprint as the grid report's sprint-only form sees it.
class GridScopeOfSprints final : public ActiveSprintScope {
 public:
  explicit GridScopeOfSprints(std::shared_ptr<const SprintService> sprints) : sprints_(std::move(sprints)) {}
  bool sprintViewActive() const override { return sprints_->GetSprintViewActive(); }
  std::optional<GridSprintScope> activeSprintScope() const override {
    auto p = sprints_->activeSprintInfo();
    if (!p || p->contestId.empty()) return std::nullopt;
    return GridSprintScope{p->contestId, [p](const model::QSO& q) { return sprints::qsoInActiveSprint(q, p); }};
  }

 private:
  std::shared_ptr<const SprintService> sprints_;
};

// The award log and the open log as the awards room reads them.
class AwardLogsOfLog final : public AwardLogAccess {
 public:
  explicit AwardLogsOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  void readAwardLogs(const Reader& f) const override { log_->readAwardLogs(f); }
  void clearSkippedQSOs() const override { log_->clearSkippedQSOs(); }
  void trackSkippedQSO(const model::QSO& q, std::string_view reason) const override {
    log_->trackSkippedQSO(q, reason);
  }
  std::optional<AwardLogsStamp> changeStamp() const override {
    const auto [open, slot] = log_->awardLogsChangeCounts();
    return AwardLogsStamp{.open = open, .slot = slot};
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The award-log slot as the alternate award log routes use it.
class AwardLogSlotOfLog final : public AwardLogSlot {
 public:
  explicit AwardLogSlotOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  util::Result<model::LogFile> readLogFile(const std::string& path) const override { return LoadWatchLogFile(path); }
  void setAlternate(std::optional<model::LogFile> log) override { log_->setAwardLog(std::move(log)); }
  void readAlternate(const std::function<void(const model::LogFile*)>& f) const override {
    log_->readAwardLogSlot(f);
  }
  void readOpen(const std::function<void(const model::LogFile&)>& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }

 private:
  std::shared_ptr<LogService> log_;
};

// The statistics' award figures: the Vaunt count and the full award
// progress from the awards room; the sprint view's scope from the sprint
// room.
class AwardStats final : public StatsSources {
 public:
  AwardStats(std::shared_ptr<const VauntService> vaunt, std::shared_ptr<const FullProgressService> progress,
             std::shared_ptr<const SprintService> sprints)
      : vaunt_(std::move(vaunt)), progress_(std::move(progress)), sprints_(std::move(sprints)) {}
  // Only while the main window's sprint view is on and the joined sprint runs.
  std::optional<SprintScope> sprintViewScope() const override {
    if (!sprints_->GetSprintViewActive()) return std::nullopt;
    auto p = sprints_->activeSprintInfo();
    if (!p || p->contestId.empty()) return std::nullopt;
    return SprintScope{p->contestId, [p](const model::QSO& q) { return sprints::qsoInActiveSprint(q, p); }};
  }
  std::int64_t vauntCountThisMonth() const override { return vaunt_->vauntCountThisMonth(); }
  std::optional<boost::json::value> vauntCountsPayload() const override {
    return util::json::toValue(vaunt_->GetVauntCounts());
  }
  std::optional<boost::json::value> fullAwardProgressPayload() const override {
    return util::json::toValue(progress_->GetFullAwardProgress());
  }
  std::optional<AwardProgressResult> operatorAwardProgress() const override { return none_.operatorAwardProgress(); }

 private:
  std::shared_ptr<const VauntService> vaunt_;
  std::shared_ptr<const FullProgressService> progress_;
  std::shared_ptr<const SprintService> sprints_;
  NullStatsSources none_;
};

// The lookups as the core's settings and data-folder move see them.
class QRZUsersOfLookups final : public QRZCredentialUsers {
 public:
  QRZUsersOfLookups(std::shared_ptr<LookupService> lookups, std::shared_ptr<const FillService> fill)
      : lookups_(std::move(lookups)), fill_(std::move(fill)) {}
  void qrzCredentialsChanged() override { lookups_->invalidateQRZClient(); }
  bool qrzFillRunning() const override { return fill_->running(); }

 private:
  std::shared_ptr<LookupService> lookups_;
  std::shared_ptr<const FillService> fill_;
};

// The award log, the member list, the rosters and the grid look-up as the
// spots room reads them.
class SpotSourcesOfRooms final : public SpotAwardLog, public SpotMemberList, public SpotRosters, public SpotGrids {
 public:
  SpotSourcesOfRooms(std::shared_ptr<LogService> log, std::shared_ptr<const MemberService> members,
                     std::shared_ptr<const RosterService> rosters, std::shared_ptr<GridService> grids)
      : log_(std::move(log)), members_(std::move(members)), rosters_(std::move(rosters)), grids_(std::move(grids)) {}
  void readAwardLog(const std::function<void(const model::LogFile&)>& f) const override {
    log_->readAwardLogs([&f](const model::LogFile* alternate, const model::LogFile& open) {
      f(*ChooseAwardLog(alternate, open).log);
    });
  }
  void reloadWatchLogIfChanged() override { log_->reloadWatchLogIfChanged(); }
  membership::MemberDBPtr memberDB() const override { return members_->GetMemberDB(); }
  const util::QuitSignal* memberDBReady() const override { return members_->memberDBReady(); }
  roster::AllRostersPtr rosters() const override { return rosters_->getRosters(); }
  std::string ResolveGridAsync(std::string_view call) override { return grids_->ResolveGridAsync(call); }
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

// A sprint notice suggests the file its occurrence exports to.
class ExportNamesOfResults final : public SprintExportNames {
 public:
  explicit ExportNamesOfResults(std::shared_ptr<const SprintResultsService> results) : results_(std::move(results)) {}
  std::string SuggestSprintExportFilename(std::string_view type, sprints::Instant start) const override {
    return results_->SuggestSprintExportFilename(type, start).string();
  }

 private:
  std::shared_ptr<const SprintResultsService> results_;
};

// The sprint room asks for the skimmer's refresh before the spots room
// exists: it is handed over once made.
class LaterSkimmerRefresh final : public SkimmerRefresh {
 public:
  void refreshSkimmerFromMemory() override {
    if (auto s = spots.lock()) s->refreshSkimmerFromMemory();
  }
  std::weak_ptr<SpotsService> spots;
};

// The Telegraph Month live slots start the spots room's feed and sked
// poller; the room is handed over once made.
class TGMFeedOfSpots final : public TGMFeedControl {
 public:
  bool connected() const override {
    auto s = spots.lock();
    return s && s->IsRBNConnected();
  }
  util::Status connect() override {
    if (auto s = spots.lock()) return s->ConnectRBN();
    return {};
  }
  void startSkedPoller() override {
    if (auto s = spots.lock()) s->sked().Start();
  }
  std::weak_ptr<SpotsService> spots;
};

// The skimmer window's launch warms the spots room's sked list.
class SkedWarmerOfSpots final : public SkedCacheWarmer {
 public:
  explicit SkedWarmerOfSpots(std::weak_ptr<SpotsService> spots) : spots_(std::move(spots)) {}
  void WarmSkedCache() override {
    if (auto s = spots_.lock()) s->sked().Warm();
  }

 private:
  std::weak_ptr<SpotsService> spots_;
};

// An outside service's base address: the environment's override (for tests
// against a stand-in) or the program's constant.
std::string serviceURL(const char* env, std::string_view fallback) {
  const char* v = std::getenv(env);
  return v && *v ? std::string(v) : std::string(fallback);
}

// The team relay: the `relay` option, else VORQLOGGER_RELAY_URL, else the
// relay client's built-in address (empty here).
std::string teamsRelayURL(const App& app) {
  if (!app.shell.teamsRelayURL.empty()) return app.shell.teamsRelayURL;
  return serviceURL("VORQLOGGER_RELAY_URL", "");
}

// The sprint notices ask whether a team is connected; leaving the sprint
// ends the team-event participation.
class SprintTeamsOfRoom final : public SprintTeams {
 public:
  explicit SprintTeamsOfRoom(std::shared_ptr<teams::TeamsService> teams) : teams_(std::move(teams)) {}
  void teamsStopParticipating() override { teams_->teamsStopParticipating(); }
  bool teamsConnected() const override { return teams_->teamsConnected(); }

 private:
  std::shared_ptr<teams::TeamsService> teams_;
};

// The team half of the log's contact policy, answered by the teams room;
// the sprint half and the lock-out rule over the ids a contact carries
// stay with the log's own policy.
class TeamsContactPolicyOfRoom final : public ContactPolicy {
 public:
  TeamsContactPolicyOfRoom(const ContactPolicy& base, std::shared_ptr<teams::TeamsService> teams)
      : base_(base), teams_(std::move(teams)) {}
  std::optional<SprintWindow> openSprintContaining(SysTime instant) const override {
    return base_.openSprintContaining(instant);
  }
  util::Result<SprintWindow> sprintWindowFor(std::string_view type, unsigned month, int year) const override {
    return base_.sprintWindowFor(type, month, year);
  }
  std::optional<SprintParticipation> activeSprintInfo() const override { return base_.activeSprintInfo(); }
  std::string teamsSessionCall() const override { return teams_->teamsSessionCall(); }
  bool teamsOneLogActive() const override { return teams_->teamsOneLogActive(); }
  std::string teamsOperatorCall() const override { return teams_->teamsOperatorCall(); }
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const override { teams_->teamsPrepareQSOAs(q, call); }
  std::string teamsLockoutViolation(bool teamLogOpen, std::string_view ownCall, const model::QSO& q) const override {
    return base_.teamsLockoutViolation(teamLogOpen, ownCall, q);
  }

 private:
  const ContactPolicy& base_;
  std::shared_ptr<teams::TeamsService> teams_;
};

// The teams room hears of each contact change of the open log and sends it
// to the team when it belongs to the team event.
class TeamsContactObserverOfRoom final : public ContactObserver {
 public:
  explicit TeamsContactObserverOfRoom(std::shared_ptr<teams::TeamsService> teams) : teams_(std::move(teams)) {}
  void contactChanged(std::string_view kind, const model::QSO& q) override { teams_->teamsReplicate(kind, q); }
  void contactsRefreshed() override {}
  void logLoaded(bool) override {}
  void stationCallChanged() override {}

 private:
  std::shared_ptr<teams::TeamsService> teams_;
};

// The open log as the teams room opens, saves and reads it.
class TeamsLogOfLog final : public teams::TeamsLog {
 public:
  explicit TeamsLogOfLog(std::shared_ptr<LogService> log) : log_(std::move(log)) {}
  Opened open(const std::string& path) override {
    LoadResult r = log_->loadADIFFile(path, false);
    if (r.success) log_->signalStats();
    return {.success = r.success, .message = r.message, .result = web::toJSON(r)};
  }
  Saved save() override {
    const SaveResult r = log_->SaveADIFFile(false);
    return {.success = r.success, .message = r.message, .staleFile = r.staleFile, .logChanged = r.logChanged};
  }
  void read(const std::function<void(const model::LogFile&)>& f) const override {
    log_->openLog().Read([&f](const logstore::OpenLog::ReadView& v) { f(v.log()); });
  }
  std::vector<std::string> recentFiles() const override { return RecentLogs(*log_); }
  std::string watchLogPath() const override { return log_->wantWatchLogPath(); }
  bool samePath(const std::string& a, const std::string& b) const override { return vorq::app::samePath(a, b); }
  bool change(const std::function<void(logstore::OpenLog::View&)>& f) override {
    log_->ensureSession();
    log_->openLog().Change([&f](logstore::OpenLog::View& v) { f(v); });
    return true;
  }
  void signalStats() override { log_->signalStats(); }
  void contactsRefreshed() override { log_->contactsRefreshed(); }

 private:
  std::shared_ptr<LogService> log_;
};

std::string qrzAgent() { return "VORQLogger-" + std::string(kVersion); }

// The club web site: its constant address, or VORQLOGGER_CLUB_URL when set
// (the end-to-end tests' stand-in).
std::string clubSiteURL() { return serviceURL("VORQLOGGER_CLUB_URL", membership::kClubSiteURL); }

// The skimmer map's street-map tiles: the public tile service, or
// VORQLOGGER_TILES_URL (a stand-in) in front of the same tile path.
constexpr std::string_view kMapTilesBase = "https://server.arcgisonline.com";
constexpr std::string_view kMapTilePath = "/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}";
std::string mapTilesURL() {
  std::string base = serviceURL("VORQLOGGER_TILES_URL", kMapTilesBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kMapTilePath);
}

}  // namespace

std::shared_ptr<SprintLogAccess> OpenLogForSprintRoom(std::shared_ptr<LogService> log) {
  return std::make_shared<OpenLogForSprints>(std::move(log));
}

std::shared_ptr<teams::TeamsLog> OpenLogForTeamsRoom(std::shared_ptr<LogService> log) {
  return std::make_shared<TeamsLogOfLog>(std::move(log));
}

std::shared_ptr<ContactPolicy> TeamsContactPolicy(const ContactPolicy& base,
                                                  std::shared_ptr<teams::TeamsService> teams) {
  return std::make_shared<TeamsContactPolicyOfRoom>(base, std::move(teams));
}

std::shared_ptr<ContactObserver> TeamsContactObserver(std::shared_ptr<teams::TeamsService> teams) {
  return std::make_shared<TeamsContactObserverOfRoom>(std::move(teams));
}

void MigrateLegacyQRZPassword(App& app) {
  auto paths = app.Paths();
  const std::string qrzURL = serviceURL("VORQLOGGER_QRZ_URL", qrz::kBaseURL);
  MigrateLegacyQRZPasswordFile(MigrationEnv{
      .settings = app.LoadConfig(),
      .store = paths ? paths->qrzCred : nullptr,
      .updateConfig = [&app](const config::Store::ChangeFn& f) { return app.UpdateConfig(f); },
      .appendStartupNotice = [&app](std::string text) { app.appendStartupNotice(std::move(text)); },
      .login = [qrzURL](const fetch::Context& ctx, const std::string& user, const std::string& password) -> util::Status {
        qrz::Client client(user, password, qrzAgent(), qrzURL);
        auto r = client.TestAuth(ctx);
        client.Close();
        if (!r) return util::fail(r.error());
        return {};
      },
  });
}

ModuleSet Wire(App& app) {
  const Kernel kernel = app.kernel();
  // The log room: the open log, its journal and the station notes.
  auto log = std::make_shared<LogService>(LogEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .journalDir = app.journalDir,
      .execDir = app.paths.execDir,
      .noRecents = app.shell.noRecents,
  });
  auto lastUsed = std::make_shared<AppLastUsed>(app);
  log->setLastUsedStore(*lastUsed);
  auto journal = std::make_shared<JournalService>(*log);
  auto notes = std::make_shared<NotesService>([&app] { return app.DataDir(); });
  // The members room: the member list, its refresh and its questions.
  membership::Downloader::Options download;
  download.baseURL = clubSiteURL();
  auto members = std::make_shared<MemberService>(MembersEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .cachePath = [&app] { return app.membershipDBPath(); },
      .cachePathForLoad = [&app] { return app.membershipDBPathForLoad(); },
      .download = std::move(download),
      .userAgent = std::string(kUserAgent),
      .refresh = !app.shell.options.e2e,
  });
  log->setMemberNumbers(*members);
  notes->setMemberNumbers(*members);
  // The award rosters, from the same club site.
  auto rosters = std::make_shared<RosterService>(RosterEnv{
      .push = app.wsHub,
      .dataDir = [&app] { return app.DataDir(); },
      .statsSignal = [log] { log->signalStats(); },
      .client = {.baseURL = clubSiteURL(), .userAgent = std::string(kUserAgent)},
      .refresh = !app.shell.options.e2e,
  });
  // The sprint room: joining, tags, the live score, the running sprint.
  // No team room yet. The service holds references: its
  // deleter keeps what they refer to alive.
  auto sprintsLog = OpenLogForSprintRoom(log);
  auto skimmer = std::make_shared<LaterSkimmerRefresh>();
  // The teams room: the memberships this computer keeps and the team
  // session; the sprint room asks it whether a team is connected.
  // The sprint room and the radio room are made after the teams room: its
  // calls to them go through links filled in once they exist.
  struct TeamsLinks {
    std::weak_ptr<SprintService> sprints;
    std::weak_ptr<const RadioStatusSource> radio;
  };
  auto teamsLinks = std::make_shared<TeamsLinks>();
  auto teamMemberships = teams::MakeMembershipsStore([&app] { return app.DataDir(); }, [&app] { return app.now(); });
  auto teamsRoom = std::make_shared<teams::TeamsService>(teams::TeamsEnv{
      .settings = app.settings.store,
      .push = app.wsHub,
      .tasks = app.tasks,
      .now = [&app] { return app.now(); },
      .store = teamMemberships,
      .members = [members] { return members->GetMemberDB(); },
      .relayURL = teamsRelayURL(app),
      .relayOverride = !app.shell.teamsRelayURL.empty(),
      .appVersion = std::string(kVersion),
      .dataDir = [&app] { return app.DataDir(); },
      .log = OpenLogForTeamsRoom(log),
      .joinSprint = [teamsLinks](std::string_view type) -> util::Status {
        auto sprints = teamsLinks->sprints.lock();
        if (!sprints) return util::fail("the sprint room is not running");
        return sprints->JoinSprint(type);
      },
      .radio = [teamsLinks]() -> teams::TeamsRadioReading {
        auto radio = teamsLinks->radio.lock();
        if (!radio) return {};
        const radio::RadioStatus st = radio->status();
        return {.connected = st.connected, .band = st.band, .freqHz = st.freqHz};
      },
      .openFolder = [&app](const std::string& path) { return app.openFileWithSystem(path); },
      .scoreSprint = [teamsLinks](std::string_view type, sprints::Instant start, sprints::Instant end,
                                  std::span<const model::QSO> contacts,
                                  std::string_view bonusCall) -> std::optional<sprints::ScoreboardResult> {
        auto sprints = teamsLinks->sprints.lock();
        if (!sprints) return std::nullopt;
        return sprints->scoreBucket(type, start, end, contacts, bonusCall);
      },
  });
  auto sprintTeams = std::make_shared<SprintTeamsOfRoom>(teamsRoom);
  auto sprintRoom = roomKeeping(new SprintService(SprintEnv{
          .settings = app.settings.store,
          .push = app.wsHub,
          .tasks = app.tasks,
          .now = [&app] { return app.now(); },
          .sprintTest = app.shell.sprintTest,
          .members = [members] { return members->GetMemberDB(); },
          .log = *sprintsLog,
          .skimmer = *skimmer,
          .teams = *sprintTeams,
          .setTimeAnchor = [&app](util::SysTime t) { app.SetTimeAnchor(t); },
          .skewNs = [&app] { return app.TimeSkewNs(); },
      }), sprintsLog, skimmer, sprintTeams);
  teamsLinks->sprints = sprintRoom;
  // After a sprint: the export, the submission list, the history. The
  // submission pages are on the club's own https site, whatever address
  // the member list is fetched from.
  auto resultsLog = std::make_shared<OpenLogForSprintResults>(log);
  auto sprintResults = roomKeeping(new SprintResultsService(SprintResultsEnv{
          .settings = app.settings.store,
          .now = [&app] { return app.now(); },
          .members = [members] { return members->GetMemberDB(); },
          .log = *resultsLog,
          .themes = sprintRoom->themeRegistry(),
          .dataDir = [&app] { return app.DataDir(); },
          .clubSiteURL = std::string(membership::kClubSiteURL),
      }), resultsLog, sprintRoom);
  // New contacts are tagged by the club's event calendar; the teams room
  // gives contacts of the team event their team id.
  auto noTeams = std::make_shared<NullContactPolicy>(app.settings.store);
  auto teamsPolicy = TeamsContactPolicy(*noTeams, teamsRoom);
  auto contactPolicy = std::make_shared<CalendarContactPolicy>(*teamsPolicy, *sprintRoom);
  log->setContactPolicy(*contactPolicy);
  // The member list applied to the open log, with the joined sprint.
  auto membersLog = std::make_shared<OpenLogForMembers>(log);
  auto memberLog =
      roomKeeping(new MemberLogService(*members, *membersLog, *sprintRoom), members, membersLog, sprintRoom);

  // The lookups room: QRZ and callook answers, grid squares.
  auto lookups = std::make_shared<LookupService>(LookupEnv{
      .settings = app.settings.store,
      .credStore = [&app] {
        auto p = app.Paths();
        return p ? p->qrzCred : nullptr;
      },
      .qrzAgent = qrzAgent(),
      .callookUserAgent = std::string(kUserAgent),
      .qrzBaseURL = serviceURL("VORQLOGGER_QRZ_URL", qrz::kBaseURL),
      .callookBaseURL = serviceURL("VORQLOGGER_CALLOOK_URL", callook::kBaseURL),
  });
  // The club sked page: its server, or VORQLOGGER_SKED_URL for both pages
  // when set (the end-to-end tests' stand-in).
  skimmer::SkedServer skedServer = skimmer::SkedServerAt(serviceURL("VORQLOGGER_SKED_URL", ""));
  skedServer.userAgent = std::string(kUserAgent);
  auto sked = std::make_shared<SkedPageGrids>(skedServer);
  auto sprintScope = std::make_shared<GridScopeOfSprints>(sprintRoom);
  auto loggedGrids = std::make_shared<OpenLogGrids>(log);
  auto grids = std::make_shared<GridService>(GridEnv{
      .settings = app.settings.store,
      .lookups = *lookups,
      .tasks = app.tasks,
      .push = app.wsHub,
      .sked = *sked,
      .log = *loggedGrids,
      .sprint = *sprintScope,
  });
  // The services hold references to these; they live as long as the module.
  auto fillLog = std::make_shared<OpenLogGridFill>(log);
  std::shared_ptr<void> keep = std::make_shared<std::tuple<decltype(sked), decltype(loggedGrids), decltype(fillLog)>>(
      sked, loggedGrids, fillLog);
  lookups->onInvalidate([grids, keep] { grids->clear(); });
  auto fill = std::make_shared<FillService>(FillEnv{
      .lookups = *lookups,
      .log = *fillLog,
      .push = app.wsHub,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .relocateMu = app.relocateMu,
  });
  app.qrzUsers = std::make_shared<QRZUsersOfLookups>(lookups, fill);
  // The awards room: the award rules and the application files.
  auto awards = std::make_shared<AwardService>(AwardsEnv{
      .appName = std::string(kDisplayName),
      .appVersion = std::string(kVersion),
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .log = std::make_shared<AwardLogsOfLog>(log),
      .members = members,
      .rosters = rosters,
  });
  // The Vaunt count over the award log, which the statistics take too.
  auto vaunt = std::make_shared<VauntService>(VauntEnv{
      .log = std::make_shared<AwardLogsOfLog>(log),
      .now = [&app] { return app.now(); },
  });
  // The full award progress: the award engine over the award log, the band
  // endorsements from the award status computations, pushed by the
  // statistics task after each burst of changes.
  auto progress = std::make_shared<FullProgressService>(FullProgressEnv{
      .log = std::make_shared<AwardLogsOfLog>(log),
      .members = members,
      .rosters = rosters,
      .rostersStale = [rosters] { return rosters->getRosterStatus().stale; },
      .now = [&app] { return app.now(); },
      .myCallsign =
          [&app] {
            auto c = app.LoadConfig();
            return c ? c->myCallsign : std::string();
          },
      // The goals as stored: absent gives the defaults, an empty list none.
      .goals =
          [&app]() -> std::optional<std::vector<std::string>> {
            auto c = app.LoadConfig();
            if (!c) return std::nullopt;
            return c->skimmerGoals;
          },
      .vauntCount = [vaunt](std::span<const model::QSO> qsos, int year,
                            unsigned month) { return vaunt->vauntBreakdownForMonth(qsos, year, month).vauntCount; },
      // The band endorsements of the awards whose status is computed here.
      .endorsements = {.dhj = [awards](std::string_view nr) { return dhjBandCounts(awards->GetDHJAwardStatus(nr)); },
                       .was = [awards](std::string_view nr) { return wasBandCounts(awards->GetWASAwardStatus(nr)); },
                       .prefix = [awards](std::string_view nr) {
                         return prefixBandCounts(awards->GetPrefixAwardStatus(nr));
                       },
                       .dx = [awards](std::string_view nr,
                                      std::int64_t dxcc) { return dxBandCounts(awards->GetDXAwardStatus(nr, dxcc)); },
                       .qrp = [awards](std::string_view nr) { return qrpBandPoints(awards->GetQRPAwardStatus(nr)); },
                       .ragChew = [awards](std::string_view nr) {
                         return ragChewBandCounts(awards->GetRagChewAwardStatus(nr));
                       },
                       .aspen = [awards](std::string_view nr) -> std::optional<AspenStatusView> {
                         return aspenStatusView(awards->GetAspenAwardStatus(nr));
                       }},
  });
  auto awardStats = std::make_shared<AwardStats>(vaunt, progress, sprintRoom);
  log->setStatsSources(*awardStats);
  auto awardLog = std::make_shared<AwardLogService>(std::make_shared<AwardLogSlotOfLog>(log));
  // The Telegraph Month live slots, fed by the spots room's feed and sked
  // page, and the grids over the award log beside them.
  auto tgmFeed = std::make_shared<TGMFeedOfSpots>();
  auto tgmLive = roomKeeping(new TGMLiveService(TGMLiveEnv{
          .now = [&app] { return app.now(); },
          .members = [members] { return members->GetMemberDB(); },
          .send = [&app](std::string_view type,
                         std::optional<boost::json::value> data) { app.wsHub.SendToWindow("tgm", type, data); },
          .feed = *tgmFeed,
          .tasks = app.tasks}), tgmFeed);
  auto tgmGrids = std::make_shared<const TGMService>(TGMEnv{
      .log = std::make_shared<AwardLogsOfLog>(log),
      .now = [&app] { return app.now(); },
      .live = tgmLive,
  });

  // The spots room: the feed, its spot processor over the award state, the
  // nearby spotters, the joined sprint and the live slots.
  auto spotSources = std::make_shared<SpotSourcesOfRooms>(log, members, rosters, grids);
  auto spotSprint = std::make_shared<SprintSourceOfRoom>(*sprintRoom, *sprintsLog,
                                                         [members] { return members->GetMemberDB(); });
  rbn::Options feed;
  if (auto address = rbn::FeedAddressFromEnv()) feed.address = *address;
  else logger::Printf("RBN: {}", address.error().message());
  auto spotsRoom = roomKeeping(new SpotsService(SpotsEnv{.settings = app.settings.store,
                                .push = app.wsHub,
                                .tasks = app.tasks,
                                .now = [&app] { return app.now(); },
                                .awardLog = *spotSources,
                                .members = *spotSources,
                                .rosters = *spotSources,
                                .grids = *spotSources,
                                .season = *tgmLive,
                                .observer = *tgmLive,
                                .sprint = *spotSprint,
                                .memberCache = &progress->memberCache(),
                                .feed = std::move(feed),
                                .spotterList = rbn::SpotterListSource::FromEnv(),
                                .sked = {.server = skedServer}}),
                  spotSources, tgmLive, spotSprint, sprintRoom, sprintsLog, progress);
  skimmer->spots = spotsRoom;
  tgmFeed->spots = spotsRoom;
  app.skedWarmer = std::make_shared<SkedWarmerOfSpots>(spotsRoom);
  // The log's contact changes go to the teams room (to the relay) and to
  // the spots room (the skimmer's picture of the log).
  auto teamsObserver = TeamsContactObserver(teamsRoom);
  auto contactObservers =
      std::make_shared<ContactObservers>(std::vector<ContactObserver*>{teamsObserver.get(), spotsRoom.get()});
  log->setContactObserver(*contactObservers);
  app.consumerExited = [weak = std::weak_ptr<SpotsService>(spotsRoom)](const std::string& windowType) {
    if (auto s = weak.lock()) s->onConsumerProcessExit(windowType);
  };

  // The radio room: every window hears the radio's status and traffic; the
  // traffic also goes to the diagnostic log.
  auto radio = std::make_shared<RadioService>(RadioEnv{
      .settings = app.settings.store,
      .tasks = app.tasks,
      .onStatus = [&app](const radio::RadioStatus& s) { app.wsHub.Broadcast("radio_status", s); },
      .onLog =
          [&app](const radio::LogEntry& e) {
            app.wsHub.Broadcast("radio_log", e);
            LogRadioEntry(e.direction, e.hex, e.decoded, e.error, e.suppressedCount);
          },
      .password = std::make_shared<CredstoreNetworkPassword>([&app] { return app.paths.dataDir(); },
                                                            app.settings.qrzCredMu),
      .logLine = [](std::string_view line) { logger::Line(line); },
  });
  teamsLinks->radio = radio;
  app.afterMainWindow.push_back([radio, e2e = app.shell.options.e2e] { radio->startAutoConnect(e2e); });


  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(kernel, app,
                             CoreLinks{.openLog = std::make_shared<OpenLogNameOfLog>(log),
                                       .sprint = sprintRoom,
                                       .members = members,
                                       .sprintBonus = std::make_shared<LogSprintBonusOfLog>(log)}));
  m.push_back(MakeShellModule(kernel, app,
                              ShellLinks{.logs = std::make_shared<LogLocationsOfLog>(log),
                                         .openLog = std::make_shared<OpenLogNameOfLog>(log),
                                         .mapTilesURL = mapTilesURL()}));
  m.push_back(MakeLogModule(log, {lastUsed, members, contactPolicy, teamsPolicy, noTeams, awardStats,
                                   contactObservers, teamsObserver}));
  m.push_back(MakeJournalModule(journal));
  m.push_back(MakeNotesModule(notes));
  m.push_back(MakeMembersModule(members));
  m.push_back(MakeRosterModule(rosters));
  m.push_back(MakeMemberLogModule(memberLog));
  m.push_back(MakeLookupsModule(lookups, grids, fill, {.sprint = sprintScope}));
  m.push_back(MakeAwardsModule(awards));
  m.push_back(MakeVauntModule(vaunt));
  m.push_back(MakeAwardProgressModule(progress, awardLog, awards));
  m.push_back(MakeRadioModule(radio));
  m.push_back(MakeSprintModule(sprintRoom, std::make_shared<ExportNamesOfResults>(sprintResults), tgmLive));
  m.push_back(MakeTGMModule(tgmGrids, tgmLive));
  m.push_back(MakeSprintResultsModule(sprintResults));
  m.push_back(MakeSpotsModule(spotsRoom, *tgmLive, app.settings.store));
  m.push_back(teams::MakeTeamsModule(teamMemberships, teamsRoom));
  m.push_back(MakeDiagnosticsModule(
      app, DiagnosticsLinks{.clubSiteURL = clubSiteURL(), .probes = SystemProbes(rbn::SpotterListSource::FromEnv())}));
  return ModuleSet(std::move(m));
}

void Attach(App& app, const ModuleSet& modules) {
  modules.addWindowMessages(app.windows);
  app.settings.store.AddObserver(
      [&modules](const config::Config& before, const config::Config& after) { modules.settingsChanged(before, after); });
  DataFolderFiles files;
  modules.dataFolderFiles(files);
  app.dataFolderFiles = std::move(files);
  DiagnosticChecks checks;
  modules.diagnostics(checks);
  app.diagnosticChecks = std::move(checks);
}

}  // namespace vorq::app
