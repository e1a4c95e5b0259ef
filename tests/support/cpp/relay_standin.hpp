#pragma once
// A stand-in for the team relay, in tests: wss:// on 127.0.0.1 with a
// certificate for 127.0.0.1 and localhost signed by a CA made at start (its
// PEM file is caFile(); point SSL_CERT_FILE at it). It speaks the relay's
// protocol as the client relies on it: hello, create, join (with or without a
// token), welcome with the roster and the running event session, roster on
// every change, activate, numbered records per epoch echoed to every member,
// direct messages, sync and synced, leave, evict, ping. GET /v1/health
// answers 200 (or 503 when set). Teams, tokens, epochs and history live in
// a state file, so restart() carries on where it stopped.
//
//   RelayStandIn relay({.stateFile = dir / "relay.json"});
//   setenv("SSL_CERT_FILE", relay.caFile().c_str(), 1);
//   ... a session with relayURL = relay.wsURL() ...
//   relay.waitUntil([&] { return relay.online("W1AW"); });
//   relay.drop("W1AW");
//
// The program vorq-relay-standin serves one for the end-to-end tests.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorq::testing {

class RelayStandIn {
 public:
  struct Options {
    std::filesystem::path stateFile;  // empty: a file in the temporary folder
    std::string minVersion;           // "hello" with an older app version: "version-unsupported"
    std::size_t seats = 8;            // more members: "team-full"
    std::size_t historyLimit = 100000;  // records per epoch; more: "session-full"
    unsigned short port = 0;          // 0: a free port
  };
  explicit RelayStandIn(Options opts);
  RelayStandIn() : RelayStandIn(Options{}) {}
  ~RelayStandIn();
  RelayStandIn(const RelayStandIn&) = delete;
  RelayStandIn& operator=(const RelayStandIn&) = delete;

  std::string wsURL() const;      // wss://127.0.0.1:<port>/v1/ws
  std::string healthURL() const;  // https://127.0.0.1:<port>/v1/health
  std::filesystem::path caFile() const;
  unsigned short port() const;

  // Test controls. `call` names a member by its callsign.
  void drop(const std::string& call);                  // break its connection off
  void keepOut(const std::string& call, bool out);     // refuse its connections until released
  void stopReading(const std::string& call, bool stop);  // stop reading from it (its writes then back up)
  // A half-dead link: the relay reads the frames of the member's current
  // connection and drops them unprocessed (no echo, no pong), while it
  // still sends it the team's frames. A new connection is served again.
  void ignore(const std::string& call, bool on);
  // A link that carries frames one way only, for `length` from now: the
  // member's current connection, and each new one right after its
  // welcome, has every frame the member sends dropped unprocessed
  // (kFromMember), or gets nothing written to it, its frames still
  // processed (kToMember). Afterwards every connection is served again;
  // what was dropped stays lost.
  enum class OneWay { kFromMember, kToMember };
  void oneWay(const std::string& call, OneWay direction, std::chrono::milliseconds length);
  void endSession(const std::string& code);            // end the team's event session
  void restart();                                      // drop everyone, forget everything not in the state file
  // A restart that also loses the last `forget` records of each running
  // epoch, keeping the epoch: their numbers go to the next records.
  void restartForgetting(std::size_t forget);
  void sendRaw(const std::string& call, const std::string& bytes, bool binary = false);
  // Answers the next frame from `call` (of type `type` when not empty) with
  // "rate-limited", unprocessed.
  void rateLimitNext(const std::string& call, const std::string& type = "");
  // Answers frames from `call` (of type `type` when not empty) with
  // "rate-limited", unprocessed: every `every`-th of them (1: each) until
  // `count` were refused, or, with a `length` above zero, all of them for
  // that long from now (`count` then does not count).
  void rateLimit(const std::string& call, const std::string& type, std::size_t count, std::size_t every,
                 std::chrono::milliseconds length);
  // Loses, unprocessed, the next frame of type `type` from `call` (after any
  // armed before it): the connection is closed on it, or, with `stall`, the
  // relay reads nothing more from that connection (its pings go unanswered).
  void dropNext(const std::string& call, const std::string& type, bool stall);
  void setHealthy(bool healthy);

  // What the tests look at.
  bool online(const std::string& call) const;
  std::size_t connections() const;  // WebSocket connections accepted so far
  std::size_t dropped() const;      // frames lost by dropNext so far
  std::string lastCode() const;     // the code of the last team created
  std::size_t records(const std::string& code) const;  // records of the running epoch
  std::vector<std::string> history(const std::string& code) const;  // those records, in order
  std::string epoch(const std::string& code) const;
  // Frames the relay received from `call`, oldest first.
  std::vector<std::string> received(const std::string& call) const;
  // When `call` said hello on each of its connections, and now, on the
  // stand-in's own clock (milliseconds since it started).
  std::vector<int64_t> hellos(const std::string& call) const;
  int64_t clockMs() const;
  // Waits until `pred` holds (checked after every change); false after `cap`.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds cap = std::chrono::seconds(60)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorq::testing
