/*
 * Turns the relay's JSON messages into ServerFrame records and writes the client's frames as JSON
 * text. Incoming text is parsed, laid over WireFrame by member name and moved into a ServerFrame
 * once its times have been checked; a failure on the way drops the whole message. Outgoing frames
 * are built key by key in a FrameWriter, whose done() closes the object and applies the size
 * limit. FatalError and FatalCode form a pair: one writes the relay's code into an error text, the
 * other cuts it out again, so their formats have to change together.
 */
#include "teams/frame.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/json.hpp"

namespace vorq::teams {

// Boost.Describe finds a description through the namespace of its type, so this one stands outside
// the unnamed namespace below. It is needed because WireFrame holds a MemberRef directly.
BOOST_DESCRIBE_STRUCT(MemberRef, (), (call, nr))

namespace {

// The relay's shapes as they travel; times stay text until checked.
struct WireMember {
  std::string call;
  int64_t nr = 0;
  std::string name;
  // Optional so that a missing key can be told from false; DecodeServerFrame turns a missing one
  // into true.
  std::optional<bool> online;
};
// A new field has to be added to this list as well as to the struct, or it is not described. The
// same goes for the lists below.
BOOST_DESCRIBE_STRUCT(WireMember, (), (call, nr, name, online))

struct WireEvent {
  std::string label;
  std::optional<std::string> start;
  std::optional<std::string> end;
};
BOOST_DESCRIBE_STRUCT(WireEvent, (), (label, start, end))

struct WireSession {
  WireEvent event;
  std::string epoch;
  int64_t seq = 0;
  // Passed on as text and not parsed, unlike the event's start and end.
  std::string expires;
};
BOOST_DESCRIBE_STRUCT(WireSession, (), (event, epoch, seq, expires))

struct WireFrame {
  std::string t, team, station, code, token;
  std::vector<WireMember> members;
  std::optional<WireSession> session;
  std::string to, epoch;
  int64_t seq = 0;
  std::string msg;
  std::optional<MemberRef> from;
  std::string ts, text;
  std::optional<std::string> band;
  std::optional<double> freq;
  std::optional<std::string> op;
  int64_t qsos = 0, rate30 = 0, score = 0;
  std::string name, id, adif;
};
BOOST_DESCRIBE_STRUCT(WireFrame, (),
                      (t, team, station, code, token, members, session, to, epoch, seq, msg, from, ts, text, band,
                       freq, op, qsos, rate30, score, name, id, adif))

// An absent time is the zero time; one that does not read as RFC 3339 spoils
// the whole message, as any value of the wrong type does.
bool readTime(const std::optional<std::string>& text, util::SysTime& out) {
  // out keeps the value it came with, which is the zero time its struct starts with.
  if (!text) return true;
  auto t = util::ParseRFC3339(*text);
  if (!t) return false;
  out = *t;
  return true;
}

// Writes one client frame: `{"t":"<type>"` then keys in call order, then `}`.
class FrameWriter {
 public:
  // Leaves the object open after the type; the closing brace comes only from done().
  explicit FrameWriter(FrameType type) {
    out_.reserve(128);
    out_ += "{\"t\":";
    string(type);
  }
  FrameWriter& text(std::string_view key, std::string_view v) {
    name(key);
    string(v);
    return *this;
  }
  // An empty value is written as null and the key stays in the frame, unlike the optional keys of
  // join, sync and the QSO frames, which are left out.
  FrameWriter& textOrNull(std::string_view key, const std::optional<std::string>& v) {
    name(key);
    if (v) {
      string(*v);
    } else {
      out_ += "null";
    }
    return *this;
  }
  FrameWriter& integer(std::string_view key, int64_t v) {
    name(key);
    out_ += fmt::format_int(v).str();
    return *this;
  }
  FrameWriter& numberOrNull(std::string_view key, const std::optional<double> v) {
    name(key);
    out_ += v ? util::json::formatNumber(*v) : std::string("null");
    return *this;
  }
  // Adds json without escaping, so the caller has to pass a complete, valid JSON value.
  FrameWriter& raw(std::string_view key, std::string_view json) {
    name(key);
    out_ += json;
    return *this;
  }
  // The frame's length once done(), whatever the limit.
  std::size_t length() const { return out_.size() + 1; }
  // Call it once, as the last step: it adds the brace and moves the text out of the writer. A ping
  // becomes {"t":"ping"}, 12 bytes.
  Result<std::string> done() {
    out_.push_back('}');
    if (auto st = CheckFrameSize(out_); !st) return std::unexpected(st.error());
    return std::move(out_);
  }

 private:
  // The leading comma is always right because the constructor has already written the t key.
  void name(std::string_view key) {
    out_.push_back(',');
    string(key);
    out_.push_back(':');
  }
  // Boost.JSON's serializer escapes quotes, backslashes and control
  // characters only, which is what the relay expects.
  void string(std::string_view v) { out_ += boost::json::serialize(boost::json::string_view(v.data(), v.size())); }

  std::string out_;
};

}  // namespace

// Works by exclusion: a type this client does not know is also a record if it has a number and a
// sender, while a session frame is not one even with a number above 0.
bool ServerFrame::isRecord() const {
  static constexpr std::array<std::string_view, 6> kControl{frame::kWelcome, frame::kSession, frame::kRoster,
                                                            frame::kSynced,  frame::kPong,    frame::kError};
  if (std::find(kControl.begin(), kControl.end(), t) != kControl.end()) return false;
  return seq >= 1 && from.has_value();
}

std::optional<ServerFrame> DecodeServerFrame(std::string_view message) {
  auto v = util::json::parse(message);
  if (!v || !v->is_object()) return std::nullopt;
  WireFrame w;
  // Keys missing from the message leave the defaults of WireFrame in place.
  if (!util::json::overlay(w, *v)) return std::nullopt;
  ServerFrame f;
  f.t = std::move(w.t);
  f.team = std::move(w.team);
  f.station = std::move(w.station);
  f.code = std::move(w.code);
  f.token = std::move(w.token);
  f.members.reserve(w.members.size());
  for (auto& m : w.members) {
    f.members.push_back(MemberInfo{std::move(m.call), m.nr, std::move(m.name), m.online.value_or(true)});
  }
  if (w.session) {
    SessionInfo s;
    s.event.label = std::move(w.session->event.label);
    // One unreadable time rejects the whole message, not just the session.
    if (!readTime(w.session->event.start, s.event.start) || !readTime(w.session->event.end, s.event.end)) {
      return std::nullopt;
    }
    s.epoch = std::move(w.session->epoch);
    s.seq = w.session->seq;
    s.expires = std::move(w.session->expires);
    f.session = std::move(s);
  }
  f.to = std::move(w.to);
  f.epoch = std::move(w.epoch);
  f.seq = w.seq;
  f.msg = std::move(w.msg);
  f.from = std::move(w.from);
  f.ts = std::move(w.ts);
  f.text = std::move(w.text);
  f.band = std::move(w.band);
  f.freq = w.freq;
  f.op = std::move(w.op);
  f.qsos = w.qsos;
  f.rate30 = w.rate30;
  f.score = w.score;
  f.name = std::move(w.name);
  f.id = std::move(w.id);
  f.adif = std::move(w.adif);
  return f;
}

// Codes not listed here, such as rate-limited or one the client does not know, count as not
// terminal.
bool isTerminal(std::string_view code) {
  static constexpr std::array<std::string_view, 8> kTerminal{
      errcode::kEvicted,  errcode::kExpired,   errcode::kBadCode,    errcode::kBadToken,
      errcode::kTeamFull, errcode::kCallTaken, errcode::kSuperseded, errcode::kVersionUnsupported};
  return std::find(kTerminal.begin(), kTerminal.end(), code) != kTerminal.end();
}

std::string FatalError::text() const { return fmt::format("teams: relay error {}: {}", code, msg); }

// Matches the sentinel first, then takes what stands between the prefix and the next colon:
// "teams: relay error bad-token: no such team" gives "bad-token". A code must therefore contain no
// colon itself.
std::string FatalCode(const util::Error& e) {
  if (!e.is(kFatal)) return {};
  constexpr std::string_view prefix = "teams: relay error ";
  std::string_view m = e.message();
  if (!m.starts_with(prefix)) return {};
  m.remove_prefix(prefix.size());
  return std::string(m.substr(0, m.find(':')));
}

// The error gets a pointer to kFatal, which is a namespace-scope constant and so outlives it.
util::Error FatalError::error() const { return util::Error(text(), &kFatal); }

util::Status CheckFrameSize(std::string_view encoded) {
  // Exactly 4096 bytes still pass. The size is that of the finished text, with escapes and the
  // closing brace.
  if (encoded.size() > kMaxFrameBytes) {
    return util::fail(fmt::format("teams: frame is {} bytes, over the {}-byte limit", encoded.size(), kMaxFrameBytes));
  }
  return {};
}

Result<std::string> EncodeHello(std::string_view app, std::string_view call, int64_t nr, std::string_view name) {
  return FrameWriter(frame::kHello).text("app", app).text("call", call).integer("nr", nr).text("name", name).done();
}

Result<std::string> EncodeCreate(std::string_view team, std::string_view station) {
  return FrameWriter(frame::kCreate).text("team", team).text("station", station).done();
}

Result<std::string> EncodeJoin(std::string_view code, std::string_view token) {
  FrameWriter w(frame::kJoin);
  w.text("code", code);
  // Without a token the key is left out altogether, not sent as an empty string.
  if (!token.empty()) w.text("token", token);
  return w.done();
}

Result<std::string> EncodeLeave() { return FrameWriter(frame::kLeave).done(); }

Result<std::string> EncodePing() { return FrameWriter(frame::kPing).done(); }

// Unknown band, freq or op travel as null, while the three counts are always numbers.
Result<std::string> EncodeStatus(const Status& s) {
  return FrameWriter(frame::kStatus)
      .textOrNull("band", s.band)
      .numberOrNull("freq", s.freq)
      .textOrNull("op", s.op)
      .integer("qsos", s.qsos)
      .integer("rate30", s.rate30)
      .integer("score", s.score)
      .done();
}

Result<std::string> EncodeChat(std::string_view text) { return FrameWriter(frame::kChat).text("text", text).done(); }

Result<std::string> EncodeDM(std::string_view to, std::string_view text) {
  return FrameWriter(frame::kDM).text("to", to).text("text", text).done();
}

Result<std::string> EncodeEvict(std::string_view call) { return FrameWriter(frame::kEvict).text("call", call).done(); }

// Builds the nested object by hand, as FrameWriter writes only one level. The label is escaped
// because it is free text; the formatted times contain nothing to escape.
Result<std::string> EncodeActivate(const EventWindow& event) {
  std::string obj = "{\"label\":";
  obj += boost::json::serialize(boost::json::string_view(event.label.data(), event.label.size()));
  obj += ",\"start\":\"" + util::FormatRFC3339Nano(event.start) + "\"";
  obj += ",\"end\":\"" + util::FormatRFC3339Nano(event.end) + "\"}";
  return FrameWriter(frame::kActivate).raw("event", obj).done();
}

Result<std::string> EncodeSync(int64_t after, std::string_view epoch) {
  FrameWriter w(frame::kSync);
  // Written even when it is 0; only the epoch may be missing.
  w.integer("after", after);
  if (!epoch.empty()) w.text("epoch", epoch);
  return w.done();
}

namespace {

// Returns the frame still open, so that EncodeQSO can finish it and QSOFrameBytes can measure it.
// Sharing this step keeps the measured length equal to the sent one.
FrameWriter qsoFrame(FrameType type, std::string_view id, std::string_view adif) {
  FrameWriter w(type);
  w.text("id", id);
  if (!adif.empty()) w.text("adif", adif);
  return w;
}

}  // namespace

Result<std::string> EncodeQSO(FrameType type, std::string_view id, std::string_view adif) {
  return qsoFrame(type, id, adif).done();
}

// Counts the brace not yet written and skips the limit check. A qso-delete with id "a1" and no
// adif is {"t":"qso-delete","id":"a1"}, 28 bytes.
std::size_t QSOFrameBytes(FrameType type, std::string_view id, std::string_view adif) {
  return qsoFrame(type, id, adif).length();
}

}  // namespace vorq::teams
