#pragma once
// The relay's wire protocol: one JSON object per WebSocket message, its type
// in `t`. The client's frames are written by hand so that their keys come in
// the order the relay expects, compactly, with <, > and & left as they are;
// the relay's frames are read leniently into one record, ServerFrame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::teams {

using util::Result;


// The type of a frame, the text of its `t` key.
using FrameType = std::string_view;

namespace frame {
inline constexpr FrameType kHello = "hello";
inline constexpr FrameType kCreate = "create";
inline constexpr FrameType kJoin = "join";
inline constexpr FrameType kLeave = "leave";
inline constexpr FrameType kPing = "ping";
inline constexpr FrameType kPong = "pong";
inline constexpr FrameType kStatus = "status";
inline constexpr FrameType kChat = "chat";
inline constexpr FrameType kDM = "dm";
inline constexpr FrameType kEvict = "evict";
inline constexpr FrameType kActivate = "activate";
inline constexpr FrameType kSync = "sync";
inline constexpr FrameType kSynced = "synced";
inline constexpr FrameType kQSOAdd = "qso-add";
inline constexpr FrameType kQSOEdit = "qso-edit";
inline constexpr FrameType kQSODelete = "qso-delete";
inline constexpr FrameType kWelcome = "welcome";
inline constexpr FrameType kSession = "session";
inline constexpr FrameType kRoster = "roster";
inline constexpr FrameType kError = "error";
inline constexpr FrameType kJoined = "joined";
inline constexpr FrameType kLeft = "left";
}  // namespace frame

// The longest frame the client sends, in bytes.
inline constexpr std::size_t kMaxFrameBytes = 4096;

// A team event window; the application's windows are in UTC.
struct EventWindow {
  std::string label;
  util::SysTime start{};
  util::SysTime end{};
  bool operator==(const EventWindow&) const = default;
};

// The sender of a record or live message.
struct MemberRef {
  std::string call;
  int64_t nr = 0;
  bool operator==(const MemberRef&) const = default;
};

// One member of the roster; a member the relay sends without `online` is online.
struct MemberInfo {
  std::string call;
  int64_t nr = 0;
  std::string name;
  bool online = true;
  bool operator==(const MemberInfo&) const = default;
};

// The team's event session as the relay reports it.
struct SessionInfo {
  EventWindow event;
  std::string epoch;
  int64_t seq = 0;
  std::string expires;
  bool operator==(const SessionInfo&) const = default;
};

// Any frame the relay sends; absent keys leave their field empty.
struct ServerFrame {
  std::string t;
  std::string team;
  std::string station;
  std::string code;
  std::string token;
  std::vector<MemberInfo> members;
  std::optional<SessionInfo> session;  // empty when absent or null
  std::string to;
  std::string epoch;
  int64_t seq = 0;
  std::string msg;
  std::optional<MemberRef> from;  // empty when absent
  std::string ts;
  std::string text;
  std::optional<std::string> band;
  std::optional<double> freq;
  std::optional<std::string> op;
  int64_t qsos = 0;
  int64_t rate30 = 0;
  int64_t score = 0;
  std::string name;
  std::string id;
  std::string adif;

  // A numbered record of the event session: not a control frame, a number of
  // at least 1 and a sender.
  bool isRecord() const;
};

// Reads one message of the relay. Empty when it is not a JSON object or a key
// holds a value of the wrong type: such a message is dropped and reading goes on.
std::optional<ServerFrame> DecodeServerFrame(std::string_view message);

// Error codes of the relay's "error" frame.
namespace errcode {
inline constexpr std::string_view kEvicted = "evicted";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kBadCode = "bad-code";
inline constexpr std::string_view kBadToken = "bad-token";
inline constexpr std::string_view kTeamFull = "team-full";
inline constexpr std::string_view kCallTaken = "call-taken";
inline constexpr std::string_view kSuperseded = "superseded";
inline constexpr std::string_view kVersionUnsupported = "version-unsupported";
inline constexpr std::string_view kSessionActive = "session-active";
inline constexpr std::string_view kRateLimited = "rate-limited";
inline constexpr std::string_view kSessionFull = "session-full";
inline constexpr std::string_view kBadPayload = "bad-payload";
}  // namespace errcode

// The codes after which the relay will not take this member back as it is:
// the session ends for good.
bool isTerminal(std::string_view code);

// Sentinel of every error that ends a session for good.
inline constexpr util::Sentinel kFatal{"teams: relay error"};

// A terminal relay error with its code and the relay's explanation.
struct FatalError {
  std::string code;
  std::string msg;
  // "teams: relay error <code>: <msg>"
  std::string text() const;
  // As an Error that matches kFatal.
  util::Error error() const;
  bool operator==(const FatalError&) const = default;
};

// The relay's code of an error that matches kFatal ("bad-token"); empty for
// any other error.
std::string FatalCode(const util::Error& e);

// A member's status as sent in "status": its position (band, freq in kHz,
// op "run" or "sp"; null when unknown) and its counts.
struct Status {
  std::optional<std::string> band;
  std::optional<double> freq;
  std::optional<std::string> op;
  int64_t qsos = 0;
  int64_t rate30 = 0;
  int64_t score = 0;
  bool operator==(const Status&) const = default;
};

// Encoders of the client's frames. Each fails with
// "teams: frame is %d bytes, over the %d-byte limit" when the frame would be
// longer than kMaxFrameBytes.
Result<std::string> EncodeHello(std::string_view app, std::string_view call, int64_t nr, std::string_view name);
Result<std::string> EncodeCreate(std::string_view team, std::string_view station);
Result<std::string> EncodeJoin(std::string_view code, std::string_view token);
Result<std::string> EncodeLeave();
Result<std::string> EncodePing();
Result<std::string> EncodeStatus(const Status& s);
Result<std::string> EncodeChat(std::string_view text);
Result<std::string> EncodeDM(std::string_view to, std::string_view text);
Result<std::string> EncodeEvict(std::string_view call);
Result<std::string> EncodeActivate(const EventWindow& event);
Result<std::string> EncodeSync(int64_t after, std::string_view epoch);
// "qso-add", "qso-edit" or "qso-delete"; adif is left out when empty.
Result<std::string> EncodeQSO(FrameType type, std::string_view id, std::string_view adif);

// The length in bytes of the frame EncodeQSO writes for these values, also
// when it is over kMaxFrameBytes: a record is measured as it will travel
// (quotes, backslashes and control characters take more room escaped).
std::size_t QSOFrameBytes(FrameType type, std::string_view id, std::string_view adif);

// The size check every encoder applies.
util::Status CheckFrameSize(std::string_view encoded);

}  // namespace vorq::teams
