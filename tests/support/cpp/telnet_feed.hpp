#pragma once
// A scripted stand-in for the spot feed's telnet service, in tests: a TCP
// server on a loopback address (a free port unless one is given) that logs
// each connection in and then plays that connection's session: spot lines in
// the feed's own layout, bursts, silence, a close, a refused reconnect, any
// raw bytes. Connection i plays sessions[i] (the last one repeats). Every
// call and every byte the client sends after it are recorded.
//
//   TelnetFeed feed({{.lines = {SpotLine("QX2AA-#", 7038.0, "QX3BB", 12, 22)}}});
//   ... dial 127.0.0.1:feed.port() ...
//   feed.waitUntil([&] { return feed.connections() == 1; });
//   EXPECT_EQ(feed.call(0), "QX1ABC\r\n");
//
// The program vorq-telnet-feed serves a script given as JSON (loadFeedScript)
// for the end-to-end tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vorq::testing {

// One line in the feed's layout, columns padded with blanks as the service
// pads them:
// "DX de QX2AA-#:     7038.0  QX3BB          CW    12 dB  22 WPM  CQ      1234Z".
std::string SpotLine(std::string_view spotter, double kHz, std::string_view call, int db, int wpm,
                     std::string_view time = "1234Z");
// Line i of a burst (without line end): a spot whose call carries i.
std::string BurstLine(std::size_t i);

struct FeedSession {
  enum class End {
    Hold,            // keep the connection, reading what comes, until the client or drop() closes it
    Close,           // close it once everything is sent
    CloseAndRefuse,  // stop listening (later dials are refused until listen()), then close
  };
  // Sent first; empty: the feed accepts and never speaks.
  std::string prompt = "Please enter your call: ";
  // Wait for the call and its line end after the prompt.
  bool readCall = true;
  // When set, another call closes the connection once recorded.
  std::string expectCall;
  // Sent after the call; empty: the login never completes.
  std::string commandPrompt = "\r\nWelcome to the stand-in spot feed.\r\nQX1ABC de STANDIN 15-Dec-2026 1718Z >\r\n";
  // Then these lines, each followed by "\r\n".
  std::vector<std::string> lines;
  // Then these bytes as they are (other line ends, a cut-off line, ...).
  std::string raw;
  // Then this many BurstLine(i), each followed by "\r\n".
  std::size_t burst = 0;
  // End the burst early, at the first write that found the client's window
  // full once it went through: however large the machine's socket buffers,
  // the client then holds back some of the burst (burstSent tells how much
  // was sent).
  bool burstUntilBlocked = false;
  End end = End::Hold;
};

class TelnetFeed {
 public:
  explicit TelnetFeed(std::vector<FeedSession> sessions = {FeedSession{}}, std::string bindAddress = "127.0.0.1",
                      std::uint16_t port = 0);
  ~TelnetFeed();
  TelnetFeed(const TelnetFeed&) = delete;
  TelnetFeed& operator=(const TelnetFeed&) = delete;

  std::uint16_t port() const;
  // "telnet://<bind address>:<port>".
  std::string url() const;

  // Replaces the script; the next connection plays the first session.
  void setSessions(std::vector<FeedSession> sessions);
  // Stops listening (new dials are refused) or listens again on the same port.
  void stopListening();
  void listen();
  // Closes every open connection now.
  void drop();
  // Sends these lines, each followed by "\r\n", on every open connection
  // now (after its script); answers how many connections got them.
  std::size_t sendLines(const std::vector<std::string>& lines);
  // Sends on every open connection now one line of `bytes` bytes 'x' and
  // "\r\n", in pieces as the client takes them (never held whole, so a test
  // can send gigabytes); answers how many connections got it all.
  std::size_t sendLongLine(std::uint64_t bytes);

  // Connections accepted so far.
  std::size_t connections() const;
  // The call line received on connection i, with its line end ("" before).
  std::string call(std::size_t i) const;
  // Everything connection i received after the call line.
  std::string received(std::size_t i) const;
  // Connection i has ended (closed by either side).
  bool closed(std::size_t i) const;
  // A write of the feed found the client's window full: the client is not
  // reading.
  bool writeBlocked() const;
  // Bytes of the script sent on connection i so far.
  std::size_t sent(std::size_t i) const;
  // Burst lines sent on connection i, and whether its burst is over.
  std::size_t burstSent(std::size_t i) const;
  bool burstDone(std::size_t i) const;

  // Waits until `pred` holds (checked after every event of the feed) or
  // `limit` passes; answers whether it holds.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Called on the feed's threads for every event (connection, call, bytes
  // received, close), with the connection's number.
  void onEvent(std::function<void(std::string_view kind, std::size_t conn, std::string_view data)> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A script in JSON:
//   {"sessions": [{"prompt": "login: ", "readCall": true, "expectCall": "QX1ABC",
//     "commandPrompt": "... >\r\n", "lines": ["DX de ..."], "raw": "...", "burst": 1000, "burstUntilBlocked": false,
//     "end": "hold" | "close" | "close-and-refuse"}]}
// Every key is optional; unknown keys are refused.
util::Result<std::vector<FeedSession>> loadFeedScript(std::string_view json);

}  // namespace vorq::testing
