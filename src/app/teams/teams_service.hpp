#pragma once
// The team session of the running program: at most one relay session, the
// operator's identity for it, creating, joining, leaving and disconnecting,
// what happens when the relay ends a session, the unread chat count, the
// direct messages of the session, the serial outbox of relay sends, the
// resume keys in the settings, taking part in the team event and the team
// log that is opened for it in place of the user's own log.
//
// Locks: the service's lock (mu_) guards the session and participation
// fields and is never held while calling into a session, the outbox, the
// settings, the memberships file, the open log or the sprint room; only the hub's window registry is asked under it. The outbox lock
// guards the action list and the team log's outbox, whose file it writes,
// and nothing is called under it. The team log file's last reading (diskMu_)
// and the teammates' records' parse results (parsedMu_, taken inside a
// session's lock while the state looks at its records) are leaves. A relay
// session's callbacks arrive on its own
// task; a session is never released on that task (it could not join itself),
// so a session cleared there waits among the retired ones until a request,
// a later start or the shutdown lets it go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "app/kernel/diagnostics.hpp"
#include "app/teams/memberships_store.hpp"
#include "app/teams/team_outbox.hpp"
#include "app/teams/team_event.hpp"
#include "config/store.hpp"
#include "logstore/open_log.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "sprints/calendar.hpp"
#include "sprints/scoring.hpp"
#include "teams/session.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"
#include "util/task.hpp"
#include "util/timefmt.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app::teams {

using vorq::teams::Identity;
using vorq::teams::Session;

// The answer of every team action: message, code and team are left out of
// the JSON when empty.
struct TeamsActionResult {
  bool success = false;
  std::string message;
  std::string code;
  std::string team;
  bool operator==(const TeamsActionResult&) const = default;
};
boost::json::value ToJSON(const TeamsActionResult& r);

struct TeamsUnreadItem {
  std::string kind;  // "chat", "system" or "dm"
  std::string call;
  std::string text;
  std::string ts;
};

struct TeamsUnread {
  int64_t count = 0;
  std::optional<TeamsUnreadItem> latest;
};

// One direct message as the windows see it.
struct TeamsDMPayload {
  int64_t id = 0;
  bool own = false;
  bool failed = false;
  bool live = false;
  bool seen = false;
  std::string from;
  int64_t fromNr = 0;
  std::string to;
  std::string text;
  std::string ts;
};
boost::json::value ToJSON(const TeamsDMPayload& m);

// The open log as the teams room sees it; the log room stands behind it.
class TeamsLog {
 public:
  virtual ~TeamsLog() = default;
  struct Opened {
    bool success = false;
    std::string message;
    boost::json::value result;  // the open's whole result, as the windows get it
  };
  struct Saved {
    bool success = false;
    std::string message;
    bool staleFile = false;   // the file changed on disk since it was read
    bool logChanged = false;  // the open log was replaced during the save
  };
  // Installs a file as the open log, without the sked warm-up of a user's
  // open; a failure leaves the earlier log open.
  virtual Opened open(const std::string& path) = 0;
  // Saves the open log to its own path, not forced.
  virtual Saved save() = 0;
  // Runs f on the open log under its read lock; f calls nothing back.
  virtual void read(const std::function<void(const model::LogFile&)>& f) const = 0;
  // The recent-log list in its order, without paths that no longer exist.
  virtual std::vector<std::string> recentFiles() const = 0;
  // The skimmer's standalone watch log; empty when none.
  virtual std::string watchLogPath() const = 0;
  // Whether two paths name the same file.
  virtual bool samePath(const std::string& a, const std::string& b) const = 0;

  // ---- the merge (team_merge.cpp) ----
  // Runs f on the open log, its order and its change tracker under the
  // log's write lock, a crash-recovery journal session made sure of first;
  // what f changes is not journaled, and f calls nothing back. False when
  // this log cannot be changed from here (f did not run).
  virtual bool change(const std::function<void(logstore::OpenLog::View&)>& f) {
    (void)f;
    return false;
  }
  // Wakes the statistics without waiting.
  virtual void signalStats() {}
  // Tells whoever follows the open log that its contacts changed as a whole.
  virtual void contactsRefreshed() {}
};

// The radio as the operator's status reports it.
struct TeamsRadioReading {
  bool connected = false;
  std::string band;
  int64_t freqHz = 0;
};

// The contacts of an event window as the team log holds them; `fromDisk`:
// read from the team log file because the team log is not the open log;
// `ok` false: that file could not be read (no contacts then).
struct TeamsSessionQSOs {
  std::vector<model::QSO> qsos;
  bool fromDisk = false;
  bool ok = false;
};

// ---- state and scoreboard (team_state.cpp, team_scoreboard.cpp) ----
// One member of the team as the windows show it: the relay's roster and
// last status, with the counts of the member's contacts of the event.
struct TeamsMemberState {
  std::string call;
  int64_t nr = 0;
  std::string name;
  bool hasStatus = false;
  std::optional<std::string> band;
  std::optional<double> freq;  // kHz
  std::optional<std::string> op;
  int64_t qsos = 0;
  int64_t rate30 = 0;
  bool online = false;
  bool self = false;
  std::optional<std::string> lastQso;  // RFC 3339 end of the latest contact
};

// A teammate's record the team log cannot take.
struct TeamsFlaggedRecord {
  std::string id;
  std::string from;
  std::string reason;
};
// An own contact shared with its free text cut to fit the relay.
struct TeamsShortenedRecord {
  std::string id;
  std::string call;  // the station worked
  std::string reason;
};
inline constexpr std::string_view kFlaggedReason = "record could not be read; not added to the team log";

struct TeamsStateSession {
  std::string label;
  std::string start;  // RFC 3339, UTC
  std::string end;
  bool synced = false;
};

// Everything the Team window draws, in one record.
struct TeamsStateResult {
  bool connected = false;
  bool unavailable = false;
  std::string team;
  std::string station;
  std::string exchange;
  std::string code;
  std::string operatorCall;  // "operator"
  bool participating = false;
  std::string opMode;
  bool eventAtHand = false;
  bool teamLogOpen = false;
  std::string myLogName;
  bool qsoDataCurrent = false;
  std::string now;
  std::optional<TeamsStateSession> session;
  bool sessionLive = false;
  std::optional<TeamsNextEvent> nextEvent;
  std::string notifySound;
  bool chimeMuted = false;
  TeamsUnread unread;
  std::vector<TeamsMemberState> members;
  std::vector<vorq::teams::ChatLine> chat;
  std::vector<TeamsDMPayload> dms;
  int64_t teamQsos = 0;
  std::string teamLogPath;
  std::string teamsDir;
  std::vector<TeamsFlaggedRecord> flagged;
  std::vector<TeamsShortenedRecord> shortened;  // in the replica's order
  std::vector<KnownTeam> known;
  std::string lastError;
  // The team log's outbox file was found damaged (set aside, recovered).
  std::string outboxNotice;
  // Own contacts whose change the relay refused, waiting to be sent again,
  // and why own changes are not with the team while connected (empty when
  // they are).
  int64_t ownWaiting = 0;
  std::string sharingNotice;
};
boost::json::value ToJSON(const TeamsStateResult& r);

// The team's live sprint score; every field empty when none was computed.
struct TeamsScoreboardResult {
  bool available = false;
  bool stale = false;
  std::string station;
  std::string label;
  std::string sprintType;
  std::string start;  // the event start's UTC date, 2025-06-11
  std::optional<sprints::ScoreboardResult> scoreboard;
};
boost::json::value ToJSON(const TeamsScoreboardResult& r);

// The sprint type and window a team log's file name stands for
// ("VORQ-GRM_2025-06-..." is June 2025's GRM); none when the name says none.
struct TeamsLogEvent {
  std::string type;
  util::SysTime start{};
  util::SysTime end{};
  bool operator==(const TeamsLogEvent&) const = default;
};
std::optional<TeamsLogEvent> teamsEventFromLogName(std::string_view path);
// The bonus station of a sprint type as the team scoreboard scores it.
std::string_view teamsBonusStation(std::string_view type);
// ---- end of state and scoreboard ----

inline constexpr std::size_t kMaxDMs = 50;
inline constexpr std::size_t kOutboxCapacity = 256;
// How long the outbox's drain task waits for another action before it ends.
inline constexpr std::chrono::seconds kOutboxLinger{30};
inline constexpr std::size_t kMaxTeamNameBytes = 32;

struct TeamsEnv {
  config::Store& settings;
  web::WSHub& push;
  util::TaskSet& tasks;
  std::function<util::SysTime()> now;
  std::shared_ptr<MembershipsStore> store;
  // The current member list (null before one is loaded).
  std::function<membership::MemberDBPtr()> members;
  std::string relayURL;    // empty: the relay client's built-in address
  // The relay option as the operator gave it, before it became relayURL;
  // the diagnostics report shows it. Empty: relayURL is shown.
  std::string relayGiven;
  std::string appVersion;  // "v1.2.3"
  std::shared_ptr<vorq::teams::Dialer> dialer;  // null: the relay client's own
  // The data directory in force; empty while there is none.
  std::function<std::string()> dataDir;
  // The open log (null: none, as in tests of the session alone).
  std::shared_ptr<TeamsLog> log;
  // Joins the sprint of a type in the sprint room.
  std::function<util::Status(std::string_view type)> joinSprint;
  // The radio's current reading; unset: no radio.
  std::function<TeamsRadioReading()> radio;
  // Opens a folder in the system's file manager.
  std::function<util::Status(const std::string&)> openFolder;
  // How long a create or join waits for the relay's welcome, and how often
  // the wait looks at the session at least.
  std::chrono::milliseconds welcomeWait{10000};
  std::chrono::milliseconds welcomePoll{100};
  // How long a replaced, disconnected or left session's sends may take.
  std::chrono::milliseconds flushLimit{2000};
  // Scores contacts of [start, end) in the sprint room with its member list
  // and point settings (the team scoreboard); unset or none: no score.
  std::function<std::optional<sprints::ScoreboardResult>(std::string_view type, sprints::Instant start, sprints::Instant end,
                                          std::span<const model::QSO> contacts, std::string_view bonusCall)>
      scoreSprint;
};

class TeamsService {
 public:
  explicit TeamsService(TeamsEnv env);
  ~TeamsService();
  TeamsService(const TeamsService&) = delete;
  TeamsService& operator=(const TeamsService&) = delete;

  // ---- identity ----
  std::string teamsOperatorCall() const;
  util::Result<Identity> teamsIdentity() const;
  util::Result<Identity> teamsIdentityFor(const std::string& call) const;

  // ---- actions ----
  TeamsActionResult TeamsCreate(const std::string& name, const std::string& station);
  TeamsActionResult TeamsJoin(const std::string& code);
  void teamsDisconnect();
  TeamsActionResult TeamsLeaveTeam(const std::string& code);
  TeamsActionResult teamsLeaveStored(const std::string& code);
  // 3 the relay confirmed the leave, 2 it no longer lists the call, 1 the
  // team is gone, 0 not confirmed.
  int teamsSideLeave(const std::string& code, const Identity& id);
  // Chat, direct message and removal through the current session: none
  // when there is no session, else the session's answer.
  std::optional<util::Status> SendChat(const std::string& text);
  std::optional<util::Status> SendDM(const std::string& to, const std::string& text);
  std::optional<util::Status> Evict(const std::string& call);

  // ---- session ----
  std::shared_ptr<Session> teamsSession() const;
  bool teamsConnected() const;

  // ---- unread, focus, chime ----
  void TeamsWindowFocus(bool front);
  util::Status TeamsSetChimeMuted(bool muted);
  void TeamsDMSeen(const std::string& call, int64_t id);
  TeamsUnread unread() const;
  std::vector<TeamsDMPayload> dms() const;
  std::map<std::string, int64_t> dmSeen() const;
  std::string lastError() const;
  // The report's "Teams" check; `health` answers the health URL's HTTP
  // status or the error of a request that got none.
  DiagCheck diagTeams(const std::function<util::Result<long>(const std::string& url)>& health) const;
  bool dirty() const { return dirty_.load(); }
  bool takeDirty() { return dirty_.exchange(false); }

  // ---- outbox ----
  void teamsEnqueue(std::function<void()> action);
  void teamsFlushOutbox(std::chrono::milliseconds limit);
  std::size_t outboxLength() const;

  // ---- event end and resume keys ----
  void teamsNotifyEnded(const std::string& reason);
  void teamsPersistResume(const std::string& label);
  void teamsClearResume();

  // The room's shutdown step: the outbox gets its time, the session ends.
  void teamsShutdown();

  // ---- the team event (team_event_service.cpp) ----
  std::optional<vorq::teams::EventWindow> teamsEventCalendar(util::SysTime t) const;
  std::optional<TeamsNextEvent> teamsNextEvent() const;
  bool teamsAtHand() const;
  bool teamsParticipating() const;
  TeamsActionResult TeamsJoinEvent();
  TeamsActionResult teamsJoinWindow(const std::shared_ptr<Session>& s, const vorq::teams::EventWindow& w,
                                    bool switching);
  TeamsActionResult TeamsLeaveEvent();
  void teamsStopParticipating();
  void teamsTickEventEnd();
  TeamsActionResult teamsResume();
  TeamsActionResult TeamsResume();
  // The team task's steps of this room, once a second until stopped.
  // Once a second the coalescer's tick; in between, merges that the relay
  // session asks for when its state changed (wantMerge), kMergeSpacing
  // apart at the least.
  void RunTeamsCoalescer(std::stop_token stop);
  void wantMerge();
  static constexpr std::chrono::milliseconds kMergeSpacing{250};
  struct TeamsCoalescerState;
  void coalescerTick(TeamsCoalescerState& tick);

  // ---- the team log (team_log.cpp) ----
  // The Teams folder of the data directory; empty while there is none.
  std::string teamsDir() const;
  // Opens a folder with the system (the folder route).
  std::function<util::Status(const std::string&)> folderOpener() const {
    if (env_.openFolder) return env_.openFolder;
    return [](const std::string&) -> util::Status { return util::fail("no file manager"); };
  }
  // The team log of the relay's current event session; empty without one.
  std::string teamsActiveTeamLogPath() const;
  bool teamsOneLogActive() const;
  std::string activeLogPathAbs() const;
  // Empty on success, else the text of what failed.
  std::string teamsOpenTeamLog(const Session& s, const vorq::teams::EventWindow& w, bool switching);
  std::string teamsMyLog();
  TeamsActionResult TeamsSwitchLog(bool toTeam);
  bool teamsAutosave();
  // The open log's team-log path when the open log is a team log.
  std::optional<std::string> openTeamLogPath() const;
  // The operator's status as sent to the relay; none when nothing is sent.
  std::optional<vorq::teams::Status> teamsStatus() const;
  void teamsPublishStatus();

  // ---- the team's contacts (team_qsos.cpp) ----
  // The contacts started in [start, end): from the open team log under its
  // read lock, else from the team log file.
  TeamsSessionQSOs teamsSessionQSOs(util::SysTime start, util::SysTime end) const;
  // The same contacts one by one, without copies: `f` runs under the open
  // log's read lock or the lock of the file's last reading, and takes no
  // lock itself. Answers where they came from and whether they could be read.
  struct SessionQSOsRead {
    bool fromDisk = false;
    bool ok = false;
  };
  SessionQSOsRead teamsVisitSessionQSOs(util::SysTime start, util::SysTime end,
                                        const std::function<void(const model::QSO&)>& f) const;
  // The own contacts deleted from the active team log: neither the merge
  // nor a resync brings one back.
  std::set<std::string, std::less<>> teamsOwnDeleted() const;

  // ---- replication (team_replication.cpp) ----
  // The identity call of the current session; empty without one.
  std::string teamsSessionCall() const;
  // The current session when the contact belongs to its running event:
  // logged on the team station inside the event window; null otherwise.
  std::shared_ptr<Session> teamsReplicationTarget(const model::QSO& q) const;
  // Gives a contact of the team event its team id (the session's call).
  void teamsPrepareQSO(model::QSO& q) const;
  void teamsPrepareQSOAs(model::QSO& q, std::string_view call) const;
  // Puts one contact change ("qso-add", "qso-edit", "qso-delete") into the
  // team log's outbox and has it sent; returns at once.
  void teamsReplicate(std::string_view op, const model::QSO& q);
  // The session `from` has caught up with the event session `epoch` on its
  // connection `connection`: what the relay holds is settled, and every
  // change not written on that connection goes again, in order.
  void teamsOnSynced(Session* from, const std::string& epoch, uint64_t connection);
  // Drops the changes whose echo is in the session's replica.
  void teamsSettleOutbox();
  // The relay refused what the connection `connection` of `from` wrote
  // while own changes written on it awaited their echo: those not echoed go
  // again once the relay's pause is over (on that connection, unless
  // `forGood`).
  void teamsOnOwnRefused(Session* from, uint64_t connection, bool forGood);
  // Has the outbox sent what waits on the connection that caught up (a
  // change held back while the relay asked to slow down).
  void teamsRetryOutbox();
  // Own contact changes are counted as they enter the outbox: the count now,
  // and whether the contact `id` had a change in the event session `epoch`
  // counted after `mark`, or has one of that event session still waiting in
  // the outbox (the relay session's resend leaves such a contact to the
  // outbox, which sends the change once, in its order).
  uint64_t teamsOwnChangeMark() const;
  bool teamsOwnChangeQueued(std::string_view id, std::string_view epoch, uint64_t mark) const;
  // Sends the outbox's unsent changes while the current connection has
  // caught up (on the outbox's task).
  void teamsPumpOutbox();
  // The changes of the active team log the relay has not echoed yet.
  std::vector<OutboxChange> outboxPending() const;
  // What the operator is told of the loaded outbox's file when it was found
  // damaged; empty otherwise.
  std::string outboxNotice() const;
  // The record of an own contact as it goes to the relay (teamsWireRecord),
  // noting for the Team window whether its free text had to be cut.
  std::string teamsWireADIF(const model::QSO& q);
  // Own contacts whose last record sent had its free text cut, by team id.
  struct ShortenedNote {
    std::string call;
    std::vector<std::string> fields;
  };
  std::map<std::string, ShortenedNote, std::less<>> shortenedNotes() const;
  // ---- state and scoreboard (team_state.cpp, team_scoreboard.cpp) ----
  TeamsStateResult TeamsState();
  // "run" and "sp" as they are; anything else clears the mode.
  void TeamsSetOpMode(const std::string& op);
  std::string opMode() const;
  std::string teamsExchange(std::string_view call) const;
  // The peer of a direct message: the addressee of an own or failed one,
  // else the sender; upper case.
  static std::string teamsDMPeer(const TeamsDMPayload& m);
  // The coalescer's push: "teams-state" when something changed, then the
  // team's name and station stored with its code.
  void teamsPushState();
  TeamsScoreboardResult TeamsScoreboard() const;
  TeamsScoreboardResult teamsLogScoreboard() const;

  // ---- the session's callbacks (public for tests) ----
  void teamsOnClosed(Session* s, const std::optional<util::Error>& err);
  void teamsOnChat(Session* s, const vorq::teams::ChatLine& line);
  void teamsNoteUnread(Session* s, const std::string& kind, const std::string& call, const std::string& text,
                       const std::string& ts);
  void teamsOnDM(Session* s, const vorq::teams::DM& dm);
  void teamsOnDMFailed(Session* s, const std::string& to, const std::string& text);

  // ---- the merge (team_merge.cpp) ----
  // What the merge has taken from the relay's replica: per team id the
  // highest record number already considered, and the replica's version
  // seen when it last looked, so that a tick without news costs no copy.
  // Record numbers start again with each event session (epoch), so the
  // numbers are those of `epoch`.
  struct TeamsApplied {
    std::unordered_map<std::string, int64_t> seqs;
    std::string epoch;
    uint64_t resets = 0;          // the replica's resets (Session::ReplicaResets) the numbers are of
    std::weak_ptr<Session> sess;  // the session whose replica was read
    uint64_t version = 0;
    bool read = false;  // sess and version hold what was read last
    void clear() {
      seqs.clear();
      epoch.clear();
      sess.reset();
      read = false;
    }
  };
  // The coalescer's own state from tick to tick.
  struct TeamsCoalescerState {
    bool prevAtHand = false;
    bool prevTeamLog = false;
    TeamsApplied applied;
  };
  // Brings the open team log up to the relay's replica; true when the log
  // changed.
  bool teamsMaterialize(TeamsApplied& applied);
  // The own contacts of an event window that the relay client sends again
  // after it adopts an event session.
  std::vector<vorq::teams::OutgoingQSO> teamsResyncQSOs(const vorq::teams::EventWindow& w);

  // Installs a session as the current one, for tests of the callbacks.
  void installForTest(std::shared_ptr<Session> s);

  // A relay session for an identity; `full` gives it every callback of the
  // current session, else none (a side leave).
  util::Result<std::shared_ptr<Session>> newSession(const Identity& id, bool full);

 private:
  using StartFn = std::function<util::Status(Session&)>;
  std::pair<TeamsActionResult, std::shared_ptr<Session>> teamsStartSession(const StartFn& start);
  void teamsClear(Session* s);
  void drainOutbox(std::stop_token stop);
  void runQueued(const std::function<void()>& action);
  void wakeWaiters();
  // Sessions cleared on their own task, let go here (never on that task).
  void reapRetired();
  void retireLocked(std::shared_ptr<Session> s) REQUIRES(mu_);
  // Forgets what belonged to the session that ends: its event and its
  // direct messages.
  void forgetSessionLocked() REQUIRES(mu_);

  TeamsEnv env_;

  mutable util::Mutex mu_;  // teamsMu
  std::shared_ptr<Session> sess_ GUARDED_BY(mu_);
  bool eventOn_ GUARDED_BY(mu_) = false;
  std::optional<util::SysTime> joinedEnd_ GUARDED_BY(mu_);
  std::string joinedLabel_ GUARDED_BY(mu_);
  std::string lastErr_ GUARDED_BY(mu_);
  std::deque<TeamsDMPayload> dms_ GUARDED_BY(mu_);
  int64_t dmSeq_ GUARDED_BY(mu_) = 0;
  std::map<std::string, int64_t> dmSeen_ GUARDED_BY(mu_);
  TeamsUnread unread_ GUARDED_BY(mu_);
  bool winFront_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Session>> retired_ GUARDED_BY(mu_);
  std::string prevLog_ GUARDED_BY(mu_);  // the user's own log to return to
  // The team log file as last read while it was not the open log, kept
  // until the file changes: the state reads it once a second.
  struct DiskTeamLog {
    std::string path;
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
    std::vector<model::QSO> qsos;
  };
  mutable util::Mutex diskMu_;
  mutable std::optional<DiskTeamLog> disk_ GUARDED_BY(diskMu_);
  // ---- state and scoreboard (team_state.cpp) ----
  std::string opMode_ GUARDED_BY(mu_);  // "run", "sp" or empty
  uint64_t coalescerTicks_ = 0;          // the coalescer's task alone
  // Whether each teammate's record parses, by id, for its record number:
  // a record is parsed once, not at every push.
  struct ParsedRecord {
    int64_t seq = 0;
    bool ok = false;
  };
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable util::Mutex parsedMu_;
  std::unordered_map<std::string, ParsedRecord, IdHash, std::equal_to<>> parsed_ GUARDED_BY(parsedMu_);
  // The epoch of the event session whose records `parsed_` holds.
  std::string parsedEpoch_ GUARDED_BY(parsedMu_);
  mutable std::atomic<bool> dirty_{false};
  std::atomic<bool> saveFailed_{false};  // a run of failed team log saves is told once

  mutable util::Mutex outMu_;  // teamsOutMu
  std::deque<std::function<void()>> outQ_ GUARDED_BY(outMu_);
  bool outRunning_ GUARDED_BY(outMu_) = false;  // an action waits or runs
  // The drain task stays a while after the list empties, so that a contact
  // logged every few seconds does not start a thread each time.
  std::condition_variable_any outCv_;
  bool outTaskAlive_ GUARDED_BY(outMu_) = false;
  util::Task outTask_ GUARDED_BY(outMu_);
  // The outbox of the team log last replicated to, loaded from its file.
  mutable std::optional<TeamOutbox> outbox_ GUARDED_BY(outMu_);
  TeamOutbox* outboxLocked(const std::string& teamLog) const REQUIRES(outMu_);
  void saveOutboxLocked() REQUIRES(outMu_);
  // The session and connection that have caught up and may send; none
  // (0) after a send failed, until the next catch-up.
  std::weak_ptr<Session> readySess_ GUARDED_BY(outMu_);
  uint64_t readyConn_ GUARDED_BY(outMu_) = 0;
  // A pump waits in the action list: one is enough, it sends all there is.
  bool pumpQueued_ GUARDED_BY(outMu_) = false;
  // The count of own contact changes, and per id the number and event
  // session of its last one.
  struct OwnChange {
    uint64_t number = 0;
    std::string epoch;
  };
  uint64_t ownChanges_ GUARDED_BY(outMu_) = 0;
  std::map<std::string, OwnChange, std::less<>> lastOwnChange_ GUARDED_BY(outMu_);
  void schedulePump();

  // ---- replication (team_replication.cpp) ----
  mutable util::Mutex shortMu_;  // a leaf
  std::map<std::string, ShortenedNote, std::less<>> shortened_ GUARDED_BY(shortMu_);
  // ---- the merge (team_merge.cpp) ----
  // One resync at a time mints ids and saves them: taken before the
  // journal's locks and the open log's (see util/mutex.hpp).
  util::Mutex resyncMu_ ACQUIRED_BEFORE(mu_);  // teamsResyncMu

  // Wakes the coalescer for a merge ahead of its tick.
  std::mutex mergeMu_;
  std::condition_variable_any mergeCv_;
  bool mergeWanted_ = false;  // under mergeMu_
  // Wakes a create or join waiting for the welcome.
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  uint64_t wakes_ = 0;  // under waitMu_
};

// ---- replication (team_replication.cpp) ----
using model::kTeamQSOIDField;
// A new team id for a contact of `call`: the call in upper case, "-", and
// 32 lower-case hex digits of 16 random bytes from a cryptographically
// secure source (team_identity.cpp).
std::string mintTeamQSOID(std::string_view call);
// The contact as the one record that goes on the wire, kept within the
// relay's record size and, as escaped in its frame, within the frame size
// by cutting comment, then QTH, then name (at a character boundary, as
// little as will do); the contact itself is not changed (team_identity.cpp).
struct TeamsWireRecord {
  std::string adif;
  std::vector<std::string> shortened;  // the fields cut, as the user names them: "comment", "QTH", "name"
};
TeamsWireRecord teamsWireRecord(const model::QSO& q);
std::string teamsRenderADIF(const model::QSO& q);
// The Team window's words for a contact shared with `fields` cut.
std::string teamsShortenedReason(const std::vector<std::string>& fields);

// ---- pure helpers ----
// The relay address of the `relay` option: "http://host" gives
// "ws://host/v1/ws", "https://host" "wss://host/v1/ws", anything else itself.
std::string normalizeRelayURL(std::string_view text);
// Trimmed, upper case, blanks and "-" dropped.
std::string normalizeTeamCode(std::string_view text);
// A team code as log lines show it: its first two characters, the rest
// masked.
std::string MaskCode(std::string_view code);
// The user's text for a relay error; empty for none.
std::string teamsFriendlyError(const std::optional<util::Error>& err);
// The user's text for a relay address refused for its plain ws:// scheme.
inline constexpr std::string_view kPlainWSText =
    "The Teams relay address must use wss:// unless the relay runs on this computer.";
// The Team window's words for a session that cannot share now and is
// trying again, given what ended its last connection: the relay did not
// answer it in time (a link that works one way only), or anything else.
inline constexpr std::string_view kNotAnsweringText =
    "The Teams server is not answering this logger, so QSOs are not being shared; reconnecting. Logging continues as "
    "normal, and your QSOs go to the team once it answers.";
inline constexpr std::string_view kUnavailableText =
    "Teams server unavailable; reconnecting. Logging continues as normal.";
std::string teamsRetryText(const std::optional<util::Error>& interruption);
// The relay's refusal for good of the event's records.
inline constexpr std::string_view kHistoryFullText =
    "This event's team history is full, so new QSOs and messages are no longer shared. Your log keeps every QSO.";
// Why own contact changes are not with the team although the session is
// connected: the relay refused them (and they wait to be sent again), or
// the event's history is full; empty when neither.
std::string teamsSharingText(const vorq::teams::SessionSnapshot& snap);
// The answer when no welcome came in time.
std::string NoWelcomeMessage(const vorq::teams::SessionSnapshot& snap);
// One teammate's record off the wire: exactly one contact whose call is not
// blank; nothing otherwise.
std::optional<model::QSO> teamsParseWireRecord(std::string_view text);
// The sprint type of a team log's file name ("VORQ-QDR_..." gives QDR), or
// "a team event".
std::string teamsEventNameFromLogPath(std::string_view path);
// The operator's own contacts of an event in a log: on the team station, by
// the operator, started inside the window; `recent` those started at or
// after recentFrom as well.
struct TeamsCounts {
  int64_t qsos = 0;
  int64_t recent = 0;
  bool operator==(const TeamsCounts&) const = default;
};
TeamsCounts teamsCountOwnQSOs(std::span<const model::QSO> qsos, std::string_view station, std::string_view op,
                              const vorq::teams::EventWindow& window, util::SysTime recentFrom);
// The reminder that a team log is still open, naming its event.
std::string teamsLogReminder(std::string_view path);
// The leading decimal digits of a trimmed text as a number; 0 when none.
int64_t LeadingNumber(std::string_view text);

// ---- the merge (team_merge.cpp) ----
// A path made absolute and clean; as it is when that cannot be done.
std::string teamsAbsPath(const std::string& p);

}  // namespace vorq::app::teams
