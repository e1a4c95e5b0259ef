// The plan of the house: makes every room in start-up order and hands each
// the adapters it asks for (the open log and the other rooms as that room
// sees them, made in the wiring file of that room), then the modules.
#include "app/wiring/wiring.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "app/diagnostics/api.hpp"
#include "app/wiring/adapters.hpp"
#include "logger/logger.hpp"
#include "membership/download.hpp"
#include "rbn/connection.hpp"
#include "rbn/spotters.hpp"
#include "skimmer/sked.hpp"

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

// An outside service's base address: the environment's override (for tests
// against a stand-in) or the program's constant.
std::string serviceURL(const char* env, std::string_view fallback) {
  const char* v = std::getenv(env);
  return v && *v ? std::string(v) : std::string(fallback);
}

// The team relay: the `relay` option, else VORQLOGGER_RELAY_URL, else the
// relay client's built-in address (empty here).
std::string teamsRelayURL(const WireOptions& opts) {
  if (!opts.teamsRelayURL.empty()) return opts.teamsRelayURL;
  return serviceURL("VORQLOGGER_RELAY_URL", "");
}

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

void MigrateLegacyQRZPassword(App& app, CoreService& core) {
  auto paths = app.Paths();
  const std::string qrzURL = serviceURL("VORQLOGGER_QRZ_URL", qrz::kBaseURL);
  MigrateLegacyQRZPasswordFile(MigrationEnv{
      .settings = app.LoadConfig(),
      .store = paths ? paths->qrzCred : nullptr,
      .updateConfig = [&core](const config::Store::ChangeFn& f) { return core.UpdateConfig(f); },
      .appendStartupNotice = [&core](std::string text) { core.appendStartupNotice(std::move(text)); },
      .login = [qrzURL](const fetch::Context& ctx, const std::string& user, const std::string& password) -> util::Status {
        qrz::Client client(user, password, qrzAgent(), qrzURL);
        auto r = client.TestAuth(ctx);
        client.Close();
        if (!r) return util::fail(r.error());
        return {};
      },
  });
}

ModuleSet Wire(App& app, std::shared_ptr<CoreService> core, std::shared_ptr<ShellService> shell,
               const WireOptions& opts) {
  const Kernel kernel = app.kernel();
  core->shellOfMove = ShellOfMove(shell);
  // The log room: the open log, its journal and the station notes.
  auto log = std::make_shared<LogService>(LogEnv{
      .settings = app.settings,
      .push = app.push,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .journalDir = app.journalDir,
      .execDir = app.paths.execDir,
      .noRecents = opts.noRecents,
  });
  auto lastUsed = LastUsedOf(core);
  log->setLastUsedStore(*lastUsed);
  auto journal = std::make_shared<JournalService>(*log);
  auto notes = std::make_shared<NotesService>([&app] { return app.DataDir(); });
  // The members room: the member list, its refresh and its questions.
  membership::Downloader::Options download;
  download.baseURL = clubSiteURL();
  auto members = std::make_shared<MemberService>(MembersEnv{
      .settings = app.settings,
      .push = app.push,
      .tasks = app.tasks,
      .cachePath = [core] { return core->membershipDBPath(); },
      .cachePathForLoad = [core] { return core->membershipDBPathForLoad(); },
      .download = std::move(download),
      .userAgent = std::string(kUserAgent),
      .refresh = !opts.e2e,
  });
  log->setMemberNumbers(*members);
  notes->setMemberNumbers(*members);
  // The award rosters, from the same club site.
  auto rosters = std::make_shared<RosterService>(RosterEnv{
      .push = app.push,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .statsSignal = [log] { log->signalStats(); },
      .client = {.baseURL = clubSiteURL(), .userAgent = std::string(kUserAgent)},
      .refresh = !opts.e2e,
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
      .settings = app.settings,
      .push = app.push,
      .tasks = app.tasks,
      .now = [&app] { return app.now(); },
      .store = teamMemberships,
      .members = [members] { return members->GetMemberDB(); },
      .relayURL = teamsRelayURL(opts),
      .relayGiven = opts.teamsRelayGiven,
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
      .openFolder = [shell](const std::string& path) { return shell->openFileWithSystem(path); },
      .scoreSprint = [teamsLinks](std::string_view type, sprints::Instant start, sprints::Instant end,
                                  std::span<const model::QSO> contacts,
                                  std::string_view bonusCall) -> std::optional<sprints::ScoreboardResult> {
        auto sprints = teamsLinks->sprints.lock();
        if (!sprints) return std::nullopt;
        return sprints->scoreBucket(type, start, end, contacts, bonusCall);
      },
  });
  auto sprintTeams = SprintTeamsOf(teamsRoom);
  auto sprintRoom = roomKeeping(new SprintService(SprintEnv{
          .settings = app.settings,
          .push = app.push,
          .tasks = app.tasks,
          .now = [&app] { return app.now(); },
          .sprintTest = opts.sprintTest,
          .members = [members] { return members->GetMemberDB(); },
          .log = *sprintsLog,
          .skimmer = *skimmer,
          .teams = *sprintTeams,
          .setTimeAnchor = [core](util::SysTime t) { core->SetTimeAnchor(t); },
          .skewNs = [&app] { return app.clock.skewNs(); },
      }), sprintsLog, skimmer, sprintTeams);
  teamsLinks->sprints = sprintRoom;
  // After a sprint: the export, the submission list, the history. The
  // submission pages are on the club's own https site, whatever address
  // the member list is fetched from.
  auto resultsLog = SprintResultsLogOf(log);
  auto sprintResults = roomKeeping(new SprintResultsService(SprintResultsEnv{
          .settings = app.settings,
          .now = [&app] { return app.now(); },
          .members = [members] { return members->GetMemberDB(); },
          .log = *resultsLog,
          .themes = sprintRoom->themeRegistry(),
          .dataDir = [&app] { return app.DataDir(); },
          .clubSiteURL = std::string(membership::kClubSiteURL),
      }), resultsLog, sprintRoom);
  // New contacts are tagged by the club's event calendar; the teams room
  // gives contacts of the team event their team id.
  auto noTeams = std::make_shared<NullContactPolicy>(app.settings);
  auto teamsPolicy = TeamsContactPolicy(*noTeams, teamsRoom);
  auto contactPolicy = std::make_shared<CalendarContactPolicy>(*teamsPolicy, *sprintRoom);
  log->setContactPolicy(*contactPolicy);
  // The member list applied to the open log, with the joined sprint.
  auto membersLog = OpenLogForMembersRoom(log);
  auto memberLog =
      roomKeeping(new MemberLogService(*members, *membersLog, *sprintRoom), members, membersLog, sprintRoom);

  // The lookups room: QRZ and callook answers, grid squares.
  auto lookups = std::make_shared<LookupService>(LookupEnv{
      .settings = app.settings,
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
  auto sked = SkedPageGridsAt(skedServer);
  auto sprintScope = GridScopeOf(sprintRoom);
  auto loggedGrids = OpenLogGridsOf(log);
  auto grids = std::make_shared<GridService>(GridEnv{
      .settings = app.settings,
      .lookups = *lookups,
      .tasks = app.tasks,
      .push = app.push,
      .sked = *sked,
      .log = *loggedGrids,
      .sprint = *sprintScope,
  });
  // The services hold references to these; they live as long as the module.
  auto fillLog = GridFillOf(log);
  std::shared_ptr<void> keep = std::make_shared<std::tuple<decltype(sked), decltype(loggedGrids), decltype(fillLog)>>(
      sked, loggedGrids, fillLog);
  lookups->onInvalidate([grids, keep] { grids->clear(); });
  auto fill = std::make_shared<FillService>(FillEnv{
      .lookups = *lookups,
      .log = *fillLog,
      .push = app.push,
      .tasks = app.tasks,
      .dataDir = [&app] { return app.DataDir(); },
      .relocateMu = core->relocateMu,
  });
  core->qrzUsers = QRZUsersOf(lookups, fill);
  // The awards room: the award rules and the application files.
  auto awards = std::make_shared<AwardService>(AwardsEnv{
      .appName = std::string(kDisplayName),
      .appVersion = std::string(kVersion),
      .dataDir = [&app] { return app.DataDir(); },
      .now = [&app] { return app.now(); },
      .log = AwardLogsOf(log),
      .members = members,
      .rosters = rosters,
  });
  // The Vaunt count over the award log, which the statistics take too.
  auto vaunt = std::make_shared<VauntService>(VauntEnv{
      .log = AwardLogsOf(log),
      .now = [&app] { return app.now(); },
  });
  // The full award progress: the award engine over the award log, the band
  // endorsements from the award status computations, pushed by the
  // statistics task after each burst of changes.
  auto progress = std::make_shared<FullProgressService>(FullProgressEnv{
      .log = AwardLogsOf(log),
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
  auto awardStats = AwardStatsOf(vaunt, progress, sprintRoom);
  log->setStatsSources(*awardStats);
  auto awardLog = std::make_shared<AwardLogService>(AwardLogSlotOf(log));
  // The Telegraph Month live slots, fed by the spots room's feed and sked
  // page, and the grids over the award log beside them.
  auto tgmFeed = std::make_shared<TGMFeedOfSpots>();
  auto tgmLive = roomKeeping(new TGMLiveService(TGMLiveEnv{
          .now = [&app] { return app.now(); },
          .members = [members] { return members->GetMemberDB(); },
          .send = [&app](std::string_view type,
                         std::optional<boost::json::value> data) { app.push.SendToWindow("tgm", type, data); },
          .feed = *tgmFeed,
          .tasks = app.tasks}), tgmFeed);
  auto tgmGrids = std::make_shared<const TGMService>(TGMEnv{
      .log = AwardLogsOf(log),
      .now = [&app] { return app.now(); },
      .live = tgmLive,
  });

  // The spots room: the feed, its spot processor over the award state, the
  // nearby spotters, the joined sprint and the live slots.
  auto spotSources = SpotSourcesOf(log, members, rosters, grids);
  auto spotSprint = std::make_shared<SprintSourceOfRoom>(*sprintRoom, *sprintsLog,
                                                         [members] { return members->GetMemberDB(); });
  rbn::Options feed;
  if (auto address = rbn::FeedAddressFromEnv()) feed.address = *address;
  else logger::Printf("RBN: {}", address.error().message());
  auto spotsRoom = roomKeeping(new SpotsService(SpotsEnv{.settings = app.settings,
                                .push = app.push,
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
  shell->skedWarmer = SkedWarmerOf(spotsRoom);
  // The log's contact changes go to the teams room (to the relay) and to
  // the spots room (the skimmer's picture of the log).
  auto teamsObserver = TeamsContactObserver(teamsRoom);
  auto contactObservers =
      std::make_shared<ContactObservers>(std::vector<ContactObserver*>{teamsObserver.get(), spotsRoom.get()});
  log->setContactObserver(*contactObservers);
  shell->consumerExited = [weak = std::weak_ptr<SpotsService>(spotsRoom)](const std::string& windowType) {
    if (auto s = weak.lock()) s->onConsumerProcessExit(windowType);
  };

  // The radio room: every window hears the radio's status and traffic; the
  // traffic also goes to the diagnostic log.
  auto radio = std::make_shared<RadioService>(RadioEnv{
      .settings = app.settings,
      .tasks = app.tasks,
      .onStatus = [&app](const radio::RadioStatus& s) { app.push.Broadcast("radio_status", s); },
      .onLog =
          [&app](const radio::LogEntry& e) {
            app.push.Broadcast("radio_log", e);
            LogRadioEntry(e.direction, e.hex, e.decoded, e.error, e.suppressedCount);
          },
      .password = std::make_shared<CredstoreNetworkPassword>([&app] { return app.paths.dataDir(); },
                                                            core->qrzCredMu),
      .logLine = [](std::string_view line) { logger::Line(line); },
      .dataDir = [&app] { return app.paths.dataDir(); },
  });
  teamsLinks->radio = radio;
  shell->afterMainWindow.push_back([radio, e2e = opts.e2e] { radio->startAutoConnect(e2e); });


  std::vector<std::unique_ptr<Module>> m;
  m.push_back(MakeCoreModule(kernel, core, app.windows,
                             CoreLinks{.openLog = OpenLogNameOf(log),
                                       .sprint = sprintRoom,
                                       .members = members,
                                       .sprintBonus = SprintBonusOf(log)}));
  m.push_back(MakeShellModule(shell,
                              ShellLinks{.logs = LogLocationsOf(log),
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
  m.push_back(MakeSprintModule(sprintRoom, ExportNamesOf(sprintResults), tgmLive));
  m.push_back(MakeTGMModule(tgmGrids, tgmLive));
  m.push_back(MakeSprintResultsModule(sprintResults));
  m.push_back(MakeSpotsModule(spotsRoom, *tgmLive, app.settings));
  m.push_back(teams::MakeTeamsModule(teamMemberships, teamsRoom));
  auto checks = std::make_shared<DiagnosticChecks>();
  m.push_back(MakeDiagnosticsModule(kernel, DiagnosticsLinks{.clubSiteURL = clubSiteURL(),
                                                             .probes = SystemProbes(rbn::SpotterListSource::FromEnv()),
                                                             .process = ProcessFactsOf(shell),
                                                             .checks = checks}));
  ModuleSet modules(std::move(m));
  // What each room takes along when the data folder moves, and its checks of
  // the diagnostics report.
  modules.dataFolderFiles(core->dataFolderFiles);
  modules.diagnostics(*checks);
  return modules;
}

void Attach(App& app, const ModuleSet& modules) {
  modules.addWindowMessages(app.windows);
  app.settings.AddObserver(
      [&modules](const config::Config& before, const config::Config& after) { modules.settingsChanged(before, after); });
}

}  // namespace vorq::app
