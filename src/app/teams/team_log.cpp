// The team log: its file in the Teams folder, created empty with its header
// lines when missing, opened in place of the user's own log, the switch back
// and forth, the saves of it, and the operator's status counted from it.

#include <cerrno>
#include <filesystem>
#include <span>

#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "logstore/files.hpp"
#include "sprints/calendar.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

TeamsActionResult failure(std::string message) { return {.success = false, .message = std::move(message)}; }

// Whether `p` lies inside the folder `dir` (both absolute and clean).
bool inside(const std::string& p, const std::string& dir) {
  if (dir.empty()) return false;
  std::string d = dir;
  if (!d.ends_with('/')) d.push_back('/');
  return p.starts_with(d);
}

// Writes an empty team log of the station as a whole (util::WriteFileAtomic);
// nothing is left behind on failure.
util::Status writeNewTeamLog(const std::string& path, const std::string& station) {
  model::LogFile log;
  log.StationCallsign = station;
  log.TeamLog = true;
  return util::WriteFileAtomicFrom(
      path, [&log](util::ByteSink& out) { return adif::WriteADIF(out, log); }, logstore::ModeForReplacing(path),
      /*sync=*/false, util::WritePlace::kOwn);
}

}  // namespace

TeamsCounts teamsCountOwnQSOs(std::span<const model::QSO> qsos, std::string_view station, std::string_view op,
                              const vorq::teams::EventWindow& window, util::SysTime recentFrom) {
  using std::chrono::ceil;
  using std::chrono::floor;
  using std::chrono::seconds;
  station = util::TrimSpace(station);
  // A contact's start is whole seconds: the bounds are taken to whole
  // seconds the way the comparisons with the exact instants would go.
  const auto start = ceil<seconds>(window.start);
  const auto end = ceil<seconds>(window.end);
  const auto recent = ceil<seconds>(recentFrom);
  // The date alone rules out nearly every contact of a long log first.
  const sprints::DaySpan span(sprints::Window{start, end});
  TeamsCounts c;
  for (const model::QSO& q : qsos) {
    if (!span.mayHold(q)) continue;
    if (!util::EqualFoldASCII(util::TrimSpace(q.StationCallsign.view()), station)) continue;
    if (!util::EqualFoldASCII(util::TrimSpace(q.Operator.view()), op)) continue;
    const auto t = sprints::qsoDateTimeUTC(q);
    if (!t || *t < start || *t >= end) continue;
    ++c.qsos;
    if (*t >= recent) ++c.recent;
  }
  return c;
}

std::string TeamsService::teamsDir() const {
  const std::string data = env_.dataDir ? env_.dataDir() : std::string();
  if (data.empty()) return {};
  return (fs::path(data) / kTeamsFolderName).string();
}

std::string TeamsService::activeLogPathAbs() const {
  if (!env_.log) return {};
  std::string path;
  env_.log->read([&](const model::LogFile& l) { path = l.FilePath; });
  return path.empty() ? path : teamsAbsPath(path);
}

std::optional<std::string> TeamsService::openTeamLogPath() const {
  if (!env_.log) return std::nullopt;
  std::optional<std::string> out;
  env_.log->read([&](const model::LogFile& l) {
    if (l.TeamLog) out = l.FilePath;
  });
  return out;
}

std::string TeamsService::teamsActiveTeamLogPath() const {
  auto s = teamsSession();
  if (!s) return {};
  // Asked for every contact change of the team log: the event alone, not
  // the whole state.
  const auto [event, station] = s->EventAndStation();
  if (!event) return {};
  const std::string dir = teamsDir();
  if (dir.empty()) return {};
  return teamsAbsPath((fs::path(dir) / teamsTeamLogFileName(event->event.label, station, event->event.start)).string());
}

bool TeamsService::teamsOneLogActive() const {
  const std::string team = teamsActiveTeamLogPath();
  if (team.empty()) return false;
  const std::string open = activeLogPathAbs();
  return !open.empty() && open == team;
}

std::string TeamsService::teamsOpenTeamLog(const Session& s, const vorq::teams::EventWindow& w, bool switching) {
  if (!env_.log) return "no log to open it in";
  const vorq::teams::SessionSnapshot snap = s.Snapshot();
  const vorq::teams::EventWindow& ev = snap.session ? snap.session->event : w;
  const std::string dir = teamsDir();
  if (dir.empty()) return "could not create the Teams folder: no data folder";
  const std::string path = teamsAbsPath((fs::path(dir) / teamsTeamLogFileName(ev.label, snap.station, ev.start)).string());
  const std::string before = activeLogPathAbs();
  if (before == path) return {};
  bool wasTeam = false;
  env_.log->read([&](const model::LogFile& l) { wasTeam = l.TeamLog; });

  // The Teams folder is the program's own, made private: one that another
  // user made or can write is refused before anything in it is looked at,
  // or their links there would choose which file opens as the team log and
  // takes the team's contacts.
  if (auto made = util::MakeOwnFolder(dir, 0700); !made) {
    return "could not create the Teams folder: " + made.error().message();
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    if (auto st = writeNewTeamLog(path, snap.station); !st) {
      return "could not create the team log file: " + st.error().message();
    }
  } else if (ec) {
    // Only a missing file is created: a team log that cannot be examined
    // may hold contacts, and is never written over.
    return "could not read the team log file: stat " + path + ": " + util::ErrnoText(ec.value());
  }

  TeamsLog::Opened opened = env_.log->open(path);
  if (!opened.success) return opened.message;
  if (!before.empty() && !wasTeam) {
    util::MutexLock lk(mu_);
    prevLog_ = before;
  }
  env_.push.Broadcast("log-switched", opened.result);
  if (!switching) {
    env_.push.Broadcast("teams-notice", json::value{{"message", "Team log for " + teamsEventNameFromLogPath(path) +
                                                                    " is open.\nQSOs log as " + snap.station + "."},
                                                    {"level", "info"},
                                                    {"dialog", true}});
  }
  logger::Printf("teams: team log open {} (previous {})", path, json::serialize(json::value(before)));
  return {};
}

std::string TeamsService::teamsMyLog() {
  {
    util::MutexLock lk(mu_);
    if (!prevLog_.empty()) return prevLog_;
  }
  if (!env_.log) return {};
  const std::string dir = teamsDir().empty() ? std::string() : teamsAbsPath(teamsDir());
  const std::string watch = env_.log->watchLogPath();
  for (const std::string& p : env_.log->recentFiles()) {
    if (inside(teamsAbsPath(p), dir)) continue;
    if (!watch.empty() && env_.log->samePath(p, watch)) continue;
    util::MutexLock lk(mu_);
    prevLog_ = p;
    return p;
  }
  return {};
}

TeamsActionResult TeamsService::TeamsSwitchLog(bool toTeam) {
  if (teamsOneLogActive() == toTeam) return {.success = true};
  if (toTeam) {
    auto s = teamsSession();
    if (!s) return failure("Connect to a team first (Connect on the Team window's toolbar).");
    if (teamsParticipating()) {
      if (auto w = teamsEventWindowAt(env_.now())) return teamsJoinWindow(s, *w, true);
    }
    return failure("You are not operating with your team right now.");
  }
  const std::string mine = teamsMyLog();
  if (mine.empty()) return failure("Use File > Recent Logs to open your log.");
  if (!teamsAutosave()) return failure("Could not save the team log.");
  TeamsLog::Opened opened = env_.log->open(mine);
  if (!opened.success) return failure(opened.message);
  env_.push.Broadcast("log-switched", opened.result);
  dirty_.store(true);
  logger::Printf("teams: switched to previous log {}", mine);
  return {.success = true};
}

bool TeamsService::teamsAutosave() {
  if (!env_.log) return false;
  const TeamsLog::Saved r = env_.log->save();
  if (r.success) {
    saveFailed_.store(false);
    return true;
  }
  if (r.logChanged) return false;
  logger::Printf("teams: team log autosave: {}", r.message);
  if (saveFailed_.exchange(true)) return false;
  if (r.staleFile) {
    std::string path;
    env_.log->read([&](const model::LogFile& l) { path = l.FilePath; });
    env_.push.Broadcast("file-changed-on-disk",
                        json::value{{"filePath", path}, {"modTime", util::FormatRFC3339(env_.now())}});
  } else {
    env_.push.Broadcast("teams-notice",
                        json::value{{"message", "Team log autosave failed: " + r.message +
                                                    " Save the log from the main window."},
                                    {"level", "warning"}});
  }
  return false;
}

std::optional<vorq::teams::Status> TeamsService::teamsStatus() const {
  std::shared_ptr<Session> s;
  std::string op;
  {
    util::MutexLock lk(mu_);
    if (!sess_ || !eventOn_) return std::nullopt;
    s = sess_;
    op = opMode_;
  }
  const vorq::teams::SessionSnapshot snap = s->Snapshot();
  if (!snap.session) return std::nullopt;
  vorq::teams::Status st;
  if (!op.empty()) st.op = op;
  if (env_.radio) {
    if (const TeamsRadioReading r = env_.radio(); r.connected && r.freqHz > 0) {
      st.band = util::ToUpper(r.band);
      st.freq = static_cast<double>(r.freqHz) / 1000.0;
    }
  }
  if (!env_.log) return st;
  env_.log->read([&](const model::LogFile& l) {
    const TeamsCounts c = teamsCountOwnQSOs(l.QSOs, snap.station, s->identity().call, snap.session->event,
                                            env_.now() - std::chrono::minutes(30));
    st.qsos = c.qsos;
    st.rate30 = c.recent;
  });
  return st;
}

void TeamsService::teamsPublishStatus() {
  auto st = teamsStatus();
  if (!st) return;
  if (auto s = teamsSession()) s->SetStatus(*st);
}

}  // namespace vorq::app::teams
