#pragma once
// One team membership on the relay: the connection task that dials, says
// hello, creates or joins, keeps the link alive and reconnects with back-off;
// the team's state as the relay's frames change it; and the sends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "teams/frame.hpp"
#include "teams/transport.hpp"
#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::teams {

using Duration = std::chrono::nanoseconds;

// The operator as the relay knows it.
struct Identity {
  std::string call;
  int64_t nr = 0;
  std::string name;
};

// One own contact to send again after an event session is adopted: its
// record, or (deleted) its deletion, which a new event session must hear of
// as much as of the contacts that remain.
struct OutgoingQSO {
  std::string id;
  std::string adif;  // empty for a deletion
  bool deleted = false;
};

// One line of the team chat. System lines are the session's own: joined,
// left, back online, went offline.
struct ChatLine {
  std::string call;
  int64_t nr = 0;
  std::string text;
  std::string ts;
  int64_t seq = 0;  // 0 outside the record numbering
  bool system = false;
  bool operator==(const ChatLine&) const = default;
};

// A direct message; Live is false for one replayed before the replay ended.
struct DM {
  MemberRef from;
  std::string to;
  std::string text;
  std::string ts;
  int64_t seq = 0;
  bool live = false;
  bool operator==(const DM&) const = default;
};

// One entry of the team's contact map; a deletion keeps its marker.
struct ReplicatedQSO {
  std::string id;
  MemberRef from;
  int64_t seq = 0;
  std::string adif;
  bool deleted = false;
  bool operator==(const ReplicatedQSO&) const = default;
};

// A roster entry joined with the member's last status.
struct TeamMember {
  std::string call;
  int64_t nr = 0;
  std::string name;
  bool hasStatus = false;
  std::optional<std::string> band;
  std::optional<double> freq;
  std::optional<std::string> op;
  int64_t qsos = 0;
  int64_t rate30 = 0;
  int64_t score = 0;
  bool online = true;
};

// The first refusal the relay sent on the current connection.
struct Reject {
  std::string code;
  std::string msg;
  bool operator==(const Reject&) const = default;
};

struct SessionSnapshot {
  // Welcomed on the current connection and able to share: after a failure,
  // only once the relay has answered on the new connection.
  bool connected = false;
  // Retrying after a failure, until the relay answers on a new connection.
  bool unavailable = false;
  std::string team;
  std::string station;
  std::string code;
  std::vector<TeamMember> members;  // by call, byte order
  std::optional<SessionInfo> session;
  bool synced = false;
  int64_t teamScore = 0;
  std::vector<ChatLine> chat;  // oldest first
  std::optional<Reject> lastReject;
  // While unavailable: what ended the last connection (kRelayNotAnswering
  // when the relay owed it an answer past the keep-alive bound).
  std::optional<util::Error> interruption;
  // Own contacts whose change the relay refused and has not taken since:
  // how many, and the latest refusal. They are sent again, paced.
  std::size_t ownRefused = 0;
  std::optional<Reject> ownRefusal;
  // The relay said the event session's shared history is full: it takes no
  // more records of it.
  bool historyFull = false;
};

// The waits of a session (back-off, the keep-alive and activation checks, the
// resend's pacing), measured on the session's clock. The default waits in real
// time; tests pass one that runs in virtual time.
class Waits {
 public:
  virtual ~Waits() = default;
  // Waits on `cv` (`lock` held, as for a condition variable) until `ready()`
  // holds, the clock reaches `until`, or `stop` is requested. Returns ready().
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, util::SysTime until,
                         std::stop_token stop, const std::function<bool()>& ready) = 0;
};

// Waits in real time; `now` is the session's clock.
std::shared_ptr<Waits> RealWaits(std::function<util::SysTime()> now);

struct Config {
  std::string relayURL;  // empty: kDefaultRelayURL
  std::string app;       // program name and version, for "hello"
  Identity identity;
  std::function<util::SysTime()> now;  // required
  std::shared_ptr<Dialer> dialer;      // default: WebSocketDialer
  std::shared_ptr<TokenStore> tokens;  // default: a new MemoryTokenStore
  std::shared_ptr<Waits> waits;        // default: RealWaits(now)
  std::function<std::optional<EventWindow>(util::SysTime)> eventCalendar;
  std::function<std::vector<OutgoingQSO>(const EventWindow&)> resyncQSOs;
  // The resend's list is a copy of the log read at one moment; an own change
  // of a contact that goes to the relay on its own (the application's
  // outbox sends every change until its echo is in) must neither be
  // overtaken by the older copy nor sent twice. ownChangeMark is read before
  // resyncQSOs; ownChangeQueued(id, epoch, mark) tells whether the contact
  // `id` had an own change in the event session `epoch` after that mark, or
  // has one of that event session still waiting to be echoed. The resend
  // asks it just before it writes the contact, and no own contact change is
  // written between the two, so such a contact is left to its change.
  std::function<uint64_t()> ownChangeMark;
  std::function<bool(const std::string& id, const std::string& epoch, uint64_t mark)> ownChangeQueued;
  // The relay has replayed what it holds of the event session `epoch` on
  // the connection numbered `connection` (see QSOSend): every own record it
  // processed before is in the replica now.
  std::function<void(const std::string& epoch, uint64_t connection)> onSynced;
  // The relay refused what the connection numbered `connection` wrote
  // while own contact changes written on it awaited their echo: those not
  // echoed are to be sent again once the pause the relay asked for is
  // over (QSOSend answers kHeldOff until then), unless it refused for good
  // (`forGood`: the event's history is full), when only a later connection
  // tries again.
  std::function<void(uint64_t connection, bool forGood)> onOwnRefused;
  std::function<void()> onUpdate;
  std::function<void(const DM&)> onDM;
  std::function<void(const std::optional<util::Error>&)> onClosed;
  std::function<void(const ChatLine&)> onChat;
  std::function<void(const std::string& to, const std::string& msg)> onDMFailed;
  Duration activateEvery{};   // default 60 s
  Duration pingIdle{};        // default 30 s
  Duration pongWait{};        // default 10 s
  // What the relay owes a connection has a deadline: the answer to "ping"
  // within pongWait; the end of the replay asked for by "sync", and the echo
  // of each own contact written, within pingIdle + pongWait. Past it the
  // relay no longer processes this connection's frames, though its own may
  // still arrive, or no longer writes to it: the connection is given up and
  // made again. After such an end (or any failure) the session counts as
  // unavailable until the relay has answered on a new connection.
  Duration reconnectDelay{};  // default 2 s
  Duration writeLimit{};      // default 10 s: writes that have no limit of their own
  Duration resendPause{};     // default 400 ms
};

// The relay the program uses when none is configured.
inline constexpr std::string_view kDefaultRelayURL = "wss://teams.vorqtelegraph.org/v1/ws";

inline constexpr std::size_t kMaxChatLines = 500;
inline constexpr std::size_t kMaxTextChars = 512;
inline constexpr std::size_t kMaxQSOIDBytes = 64;
inline constexpr std::size_t kMaxADIFBytes = 3500;
inline constexpr std::size_t kResendBurst = 150;
// Own contact writes awaiting their echo that a connection keeps track of.
inline constexpr std::size_t kMaxUnechoed = 4096;

// A requested stop.
inline constexpr util::Sentinel kSessionClosed{"teams: session closed"};
// A connection given up because the relay did not answer it in time (a
// pong, the end of a replay, the echo of an own contact): a link that
// carries frames one way only, or none.
inline constexpr util::Sentinel kRelayNotAnswering{"teams: relay not answering"};
// A contact change not written because the relay asked to slow down: the
// pause after its refusal is not over.
inline constexpr util::Sentinel kHeldOff{"teams: the relay asked to slow down"};
// The first pause after the relay refused an own contact change; it doubles
// with each refusal in a row, up to kMaxRefusedPause, and starts again once
// the relay takes one.
inline constexpr std::chrono::seconds kRefusedPause{2};
inline constexpr std::chrono::seconds kMaxRefusedPause{64};
// A contact record the session will never send as it stands (its id, its
// ADIF text or its frame is refused), as opposed to one that could not be
// sent now.
inline constexpr util::Sentinel kRecordRefused{"teams: record refused"};

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  util::Status StartCreate(std::string_view team, std::string_view station);
  util::Status StartJoin(std::string_view code, std::string_view token);
  // Leaves the team for good: "leave" when connected, the stored token deleted.
  void Leave();
  // Ends the session and keeps the membership.
  void Stop();
  util::Status Activate(const EventWindow& window);
  // None while running and after a requested stop; else what ended it.
  std::optional<util::Error> Err() const;
  // The team code and this member's relay token.
  std::pair<std::string, std::string> Membership() const;
  const Identity& identity() const { return cfg_.identity; }

  SessionSnapshot Snapshot() const;
  // The event session and the team station alone, without copying the rest
  // of the state: what each logged contact is checked against.
  std::pair<std::optional<SessionInfo>, std::string> EventAndStation() const;
  std::vector<ReplicatedQSO> ReplicatedAll() const;
  // How often the contact map has changed: read before ReplicatedAll, an
  // equal value later means the map still answers the same, so a reader that
  // merged it need not copy it again.
  uint64_t ReplicaVersion() const { return replicaVersion_.load(std::memory_order_acquire); }
  // How often the contact map was emptied to be filled again from record 1
  // (a new event session, or the relay found to have lost records of this
  // one): a reader that keeps record numbers of it keeps them for one value.
  uint64_t ReplicaResets() const { return replicaResets_.load(std::memory_order_acquire); }
  // Looks at each entry of the contact map in id order without copying it,
  // under the session's lock: `f` only reads, and calls nothing that may
  // wait for this session.
  void VisitReplicated(const std::function<void(const ReplicatedQSO&)>& f) const;

  void SetStatus(const Status& status);
  util::Status SendChat(std::string_view text);
  util::Status SendDM(std::string_view to, std::string_view text);
  util::Status Evict(std::string_view call);
  util::Status QSOAdd(std::string_view id, std::string_view adif);
  util::Status QSOEdit(std::string_view id, std::string_view adif);
  util::Status QSODelete(std::string_view id);
  // Sends "qso-add", "qso-edit" or "qso-delete" and answers the number of
  // the connection it was written on: connections are numbered from 1 as
  // they open, so a change written on one that later ended is known to need
  // sending again. With `onConnection` (not 0) it is written only on that
  // connection, else "teams: not connected". A refusal of the record itself
  // carries kRecordRefused.
  util::Result<uint64_t> QSOSend(FrameType type, std::string_view id, std::string_view adif,
                                 uint64_t onConnection = 0);
  // The replica's entries of these ids (those it has), under one hold of
  // the session's lock.
  std::vector<ReplicatedQSO> ReplicatedOf(const std::vector<std::string>& ids) const;

 private:
  friend util::Result<std::unique_ptr<Session>> NewSession(Config cfg);
  // Benchmarks time the application of a decoded frame apart from the
  // threads that carry it there.
  friend struct SessionBench;
  explicit Session(Config cfg);

  using Conn = std::shared_ptr<FrameConn>;

  util::Status start(std::string mode, std::string teamName, std::string code, std::string token);
  void run(std::stop_token stop);
  util::Error connectAndServe(std::stop_token stop);
  util::Error serve(const Conn& conn, std::stop_token stop);
  void shutdown(const util::Error& why);

  // Frame handling, on the connection task.
  std::optional<util::Error> applyFrame(const Conn& conn, ServerFrame f);
  std::optional<util::Error> applyWelcome(const Conn& conn, ServerFrame& f);
  std::optional<util::Error> applySessionChange(const Conn& conn, std::optional<SessionInfo> s);
  std::optional<util::Error> adoptSession(const Conn& conn, std::optional<SessionInfo> s);
  // Applies a batch of frames in order; each run of records under one hold
  // of the lock.
  std::optional<util::Error> applyFrames(const Conn& conn, std::vector<ServerFrame>& frames, std::stop_token stop);
  // What applying one record leaves for after the lock.
  struct RecordEffects {
    std::optional<DM> dm;
    std::optional<ChatLine> announce;
    bool notOwner = false;
  };
  void applyRecord(ServerFrame& f);
  // Applies the run of records that starts at `i` up to the first one with a
  // callback, that one included; returns the index of the next frame.
  std::size_t applyRecordRun(std::vector<ServerFrame>& frames, std::size_t i, bool& applied);
  bool applyRecordLocked(ServerFrame& f, RecordEffects& fx);
  void recordEffects(const ServerFrame& f, RecordEffects& fx);
  void applyQSORecordLocked(ServerFrame& f);
  void presenceLinesLocked(const std::map<std::string, MemberInfo>& next);
  void resetSessionStateLocked();
  void appendChatLocked(ChatLine line);
  util::Status maybeActivate(const Conn& conn);
  util::Status sendPending(const Conn& conn);
  // `sameVersion`: an own contact counts as held only in the very version
  // the operator's log has (the relay may have lost a later change of it).
  void resendOwnQSOs(std::stop_token stop, EventWindow window, std::string epoch, uint64_t connection,
                     uint64_t generation, bool sameVersion);
  // Starts the resend of own contacts for the event session `epoch` on the
  // connection `connection`, superseding the one before.
  void startResendLocked(const EventWindow& window, const std::string& epoch, uint64_t connection, bool sameVersion);

  // Notes an own contact about to be written on `conn` (under mu_, before
  // the write, so that an echo applied while the write is still under way
  // finds it); answers the note's number, 0 when none was made. A write
  // that fails takes its note back. The echo of one (`id`) that came back
  // settles it and every earlier one: the keep-alive check gives a
  // connection up whose oldest noted write has had no echo for too long.
  uint64_t noteOwnWriteLocked(const Conn& conn, std::string_view id);
  void forgetOwnWriteLocked(uint64_t note);
  void noteOwnEchoLocked(std::string_view id);
  // An error frame on `conn` that refuses something it wrote (not a direct
  // message, not an activation): the own writes still awaiting their echo
  // are taken as refused. Answers whether any were.
  bool noteRefusalLocked(const Conn& conn, const ServerFrame& f);
  // A frame that answers what this connection wrote (welcome, pong,
  // synced, an error, a frame of the operator's own): the relay processes
  // this connection's frames. The first after a welcome, once no catch-up
  // is owed, ends the session's unavailability; true when it did.
  bool noteAnswerLocked(bool welcome = false);
  // What the relay owes the current connection past its deadline, if
  // anything: the error to give the connection up with.
  std::optional<util::Error> overdueLocked(util::SysTime now) const;
  // Writes on `conn` within `limit`; a success on the current connection
  // counts as the last write.
  util::Status write(const Conn& conn, const util::Result<std::string>& frame, Duration limit,
                     std::stop_token stop = {});
  // The open connection, or "teams: not connected".
  util::Result<Conn> openConn() const;
  void notifyUpdate();

  Config cfg_;

  mutable std::mutex mu_;
  std::string mode_;
  std::string teamName_, stationArg_;
  std::string code_, token_;
  std::string team_, station_;
  std::map<std::string, MemberInfo> roster_;
  std::optional<SessionInfo> session_;
  std::map<std::string, Status> statuses_;
  std::vector<ChatLine> chat_;
  std::map<std::string, ReplicatedQSO> qsos_;  // by id
  std::atomic<uint64_t> replicaVersion_{0};    // raised under mu_ with each change of qsos_
  std::atomic<uint64_t> replicaResets_{0};     // raised under mu_ with each reset of qsos_
  // The highest record number applied when the current "sync" was written:
  // the relay's "synced" number cannot be lower unless it lost records.
  int64_t syncFloor_ = 0;
  // The number below which every record of the epoch is known to have
  // come: what the relay said with "synced", raised further only by
  // records that come on a connection whose replay has ended. A record that
  // comes live before its connection's replay (a relay that never answers
  // the "sync", or refuses it) may lie above a hole, so it does not raise
  // it, and the next "sync" asks for the hole again.
  int64_t lastSeq_ = 0;
  std::set<int64_t> seen_;
  // connected_: a welcome on conn_. unavailable_: the last connection
  // ended by a failure and the relay has not answered on a new one since.
  bool connected_ = false, unavailable_ = false, synced_ = false;
  std::optional<Reject> lastReject_;
  std::optional<Status> pending_, sentPos_;
  util::SysTime lastSentAt_{};
  Conn conn_;
  uint64_t connNumber_ = 0;  // of conn_; raised as each connection opens
  // What the relay owes conn_. Own contacts written on it whose echo has
  // not come back, oldest first; a "ping" and a "sync" not yet answered;
  // when it last answered anything written on it.
  struct Unechoed {
    std::string id;
    util::SysTime at;
    uint64_t note = 0;
  };
  std::deque<Unechoed> unechoed_;
  uint64_t notes_ = 0;
  // Own contacts whose change the relay refused, until it takes one of
  // theirs (in this event session); the latest refusal; how many refusals
  // of own changes came so far; the pause they asked for and its end.
  std::set<std::string, std::less<>> refusedIDs_;
  std::optional<Reject> ownRefusal_;
  uint64_t refusals_ = 0;
  Duration refusedPause_{};
  util::SysTime heldOffUntil_{};
  bool historyFull_ = false;
  std::optional<util::SysTime> pingSentAt_, syncSentAt_;
  util::SysTime lastAnswerAt_{};
  // What ended the last connection, while unavailable_.
  std::optional<util::Error> interruption_;
  // Woken when the replay ends or the connection does (the resend waits
  // for the one or the other).
  std::condition_variable_any syncedCv_;
  bool closed_ = false;
  std::optional<util::Error> endErr_;
  std::optional<util::SysTime> lastActivateAt_;
  bool started_ = false;
  std::stop_source cancel_;
  std::jthread task_;
  // The resend of own contacts, one per session: a later adoption starts
  // the next one, which lets the one before end (resendGen_ moves on) and
  // reaps it before it begins.
  std::jthread resend_;
  uint64_t resendGen_ = 0;
  // Own contact writes, one at a time (QSOSend, and the resend's check and
  // write of each contact); taken before mu_.
  std::mutex qsoWriteMu_;
  std::mt19937_64 rng_{std::random_device{}()};
};

util::Result<std::unique_ptr<Session>> NewSession(Config cfg);

// Whether two positions differ: band, mode, or the frequency to 0.1 kHz.
bool positionChanged(const Status& a, const Status& b);

}  // namespace vorq::teams
