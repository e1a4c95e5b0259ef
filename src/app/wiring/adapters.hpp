#pragma once
// The adapters the wiring hands the rooms: the open log and the other rooms
// as each consumer room sees them. One file per consumer room
// (wiring/<room>.cpp) makes the adapters that room is given, each other room
// reached through its api.hpp.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/awards/api.hpp"
#include "app/core/api.hpp"
#include "app/diagnostics/api.hpp"
#include "app/log/api.hpp"
#include "app/lookups/api.hpp"
#include "app/members/api.hpp"
#include "app/radio/api.hpp"
#include "app/shell/api.hpp"
#include "app/spots/api.hpp"
#include "app/sprints/api.hpp"
#include "app/teams/api.hpp"
#include "skimmer/sked.hpp"

namespace vorq::app {

// ---- the open log as other rooms change its contacts (open_log.cpp) ----
// Changes contacts of the open log under its write lock: each contact `f`
// reports as edited is recorded in the change tracker and journaled, and the
// log is marked modified, not saved.
using ContactChanger =
    std::function<void(std::vector<model::QSO>&, const std::function<void(std::size_t, const model::QSO&)>&)>;
void ChangeOpenLogContacts(LogService& log, const ContactChanger& f);

// ---- the core (core.cpp) ----
// The settings window names the open log.
std::shared_ptr<const class OpenLogName> OpenLogNameOf(std::shared_ptr<const LogService> log);
// The sprint settings read and change the bonus kept in the open log.
std::shared_ptr<LogSprintBonus> SprintBonusOf(std::shared_ptr<LogService> log);
// The lookups as the settings and the data-folder move see them.
std::shared_ptr<QRZCredentialUsers> QRZUsersOf(std::shared_ptr<LookupService> lookups,
                                               std::shared_ptr<const FillService> fill);
// A move of the data folder hands the shell its new lock and logs folder.
std::shared_ptr<DataFolderShell> ShellOfMove(std::shared_ptr<ShellService> shell);

// ---- the shell (shell.cpp) ----
// The file dialogs start where the user's logs are.
std::shared_ptr<const LogLocations> LogLocationsOf(std::shared_ptr<const LogService> log);
// The skimmer window's launch warms the spots room's sked list.
std::shared_ptr<SkedCacheWarmer> SkedWarmerOf(std::weak_ptr<SpotsService> spots);

// ---- the diagnostics (diagnostics.cpp) ----
// The report's facts of the running process, from the shell.
std::shared_ptr<const ProcessFacts> ProcessFactsOf(std::shared_ptr<const ShellService> shell);

// ---- the log (log.cpp) ----
// The last used frequency and band, kept where the windows' start data reads
// them.
std::shared_ptr<LastUsedStore> LastUsedOf(std::shared_ptr<CoreService> core);
// The statistics' award figures: the Vaunt count and the full award progress
// from the awards room, the sprint view's scope from the sprint room.
std::shared_ptr<StatsSources> AwardStatsOf(std::shared_ptr<const VauntService> vaunt,
                                           std::shared_ptr<const FullProgressService> progress,
                                           std::shared_ptr<const SprintService> sprints);
// The log's contact policy with its team half answered by the teams room
// (`base` answers the rest and must outlive it), and the teams room as a
// listener of the log's contact changes.
std::shared_ptr<ContactPolicy> TeamsContactPolicy(const ContactPolicy& base,
                                                  std::shared_ptr<teams::TeamsService> teams);
std::shared_ptr<ContactObserver> TeamsContactObserver(std::shared_ptr<teams::TeamsService> teams);

// ---- the lookups (lookups.cpp) ----
// The club sked page's per-call profile, for the grid cache.
std::shared_ptr<SkedGridSource> SkedPageGridsAt(skimmer::SkedServer server);
// The grids of the open log's contacts for the worked-grid report.
std::shared_ptr<LoggedGrids> OpenLogGridsOf(std::shared_ptr<const LogService> log);
// The open log as the bulk grid fill sees it: each grid it writes is an edit
// of the contact, tracked and journaled like one made in a window.
std::shared_ptr<GridFillLog> GridFillOf(std::shared_ptr<LogService> log);
// The joined sprint as the grid report's sprint-only form sees it.
std::shared_ptr<ActiveSprintScope> GridScopeOf(std::shared_ptr<const SprintService> sprints);

// ---- the members (members.cpp) ----
// The open log as the members room reads it and fills member numbers into it.
std::shared_ptr<MembersLogAccess> OpenLogForMembersRoom(std::shared_ptr<LogService> log);

// ---- the awards (awards.cpp) ----
// The award log and the open log as the awards room reads them.
std::shared_ptr<AwardLogAccess> AwardLogsOf(std::shared_ptr<LogService> log);
// The award-log slot as the alternate award log routes use it.
std::shared_ptr<AwardLogSlot> AwardLogSlotOf(std::shared_ptr<LogService> log);

// ---- the sprints (sprints.cpp) ----
// The open log as the sprint room reads, tags and saves it (each tagged
// contact an edit, tracked and journaled).
std::shared_ptr<SprintLogAccess> OpenLogForSprintRoom(std::shared_ptr<LogService> log);
// The open log as the sprint results read it: path, station, contacts.
std::shared_ptr<SprintResultsLog> SprintResultsLogOf(std::shared_ptr<LogService> log);
// A sprint notice suggests the file its occurrence exports to.
std::shared_ptr<SprintExportNames> ExportNamesOf(std::shared_ptr<const SprintResultsService> results);
// The sprint notices ask whether a team is connected; leaving the sprint
// ends the team-event participation.
std::shared_ptr<SprintTeams> SprintTeamsOf(std::shared_ptr<teams::TeamsService> teams);

// The sprint room asks for the skimmer's refresh before the spots room
// exists: it is handed over once made.
class LaterSkimmerRefresh final : public SkimmerRefresh {
 public:
  void refreshSkimmerFromMemory() override;
  std::weak_ptr<SpotsService> spots;
};

// The Telegraph Month live slots start the spots room's feed and sked
// poller; the room is handed over once made.
class TGMFeedOfSpots final : public TGMFeedControl {
 public:
  bool connected() const override;
  util::Status connect() override;
  void startSkedPoller() override;
  std::weak_ptr<SpotsService> spots;
};

// ---- the spots (spots.cpp) ----
// The award log, the member list, the rosters and the grid look-up as the
// spots room reads them.
class SpotSources : public SpotAwardLog, public SpotMemberList, public SpotRosters, public SpotGrids {};
std::shared_ptr<SpotSources> SpotSourcesOf(std::shared_ptr<LogService> log, std::shared_ptr<const MemberService> members,
                                           std::shared_ptr<const RosterService> rosters,
                                           std::shared_ptr<GridService> grids);

// ---- the teams (teams.cpp) ----
// The open log as the teams room opens, saves and reads it.
std::shared_ptr<teams::TeamsLog> OpenLogForTeamsRoom(std::shared_ptr<LogService> log);

}  // namespace vorq::app
