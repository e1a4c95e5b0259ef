#pragma once
// How a relay session reaches the relay: a Dialer opens a connection, a
// FrameConn moves whole frames over it; and where it keeps the tokens that
// let a member rejoin its team.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "fetch/fetch.hpp"
#include "util/error.hpp"

namespace vorq::teams {

// Bounds a dial, read or write: a stop request or a passed deadline ends it.
using Context = fetch::Context;

// One connection to the relay; one frame is one whole message.
class FrameConn {
 public:
  virtual ~FrameConn() = default;
  // Closes the connection; a ReadFrame blocked in another thread then fails.
  virtual util::Status Close() = 0;
  // The next message, whole, whatever its kind.
  virtual util::Result<std::string> ReadFrame(const Context& ctx) = 0;
  // Writes one message; writers on several threads never interleave.
  virtual util::Status WriteFrame(const Context& ctx, std::string_view frame) = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual util::Result<std::unique_ptr<FrameConn>> Dial(const Context& ctx, const std::string& url) = 0;
};

// The URL of one connection: the relay URL, with the query parameter `code`
// set to `code` when it is not empty (the query then re-encoded, keys in
// sorted order). A URL the parser refuses is its error. A plain ws:// URL is
// refused unless it names this computer, as a join sends the member's token.
util::Result<std::string> RelayWSURL(std::string_view relayURL, std::string_view code);

// The text of RelayWSURL's refusal of a plain ws:// URL to another computer.
inline constexpr std::string_view kPlainWSRefused = "the relay must use wss:// unless it runs on this computer";

// Whether an error, as it stands or wrapped (the session's terminal
// "bad-payload" carries it), is RelayWSURL's refusal of a plain ws:// URL.
bool IsPlainWSRefusal(const util::Error& e);

// Relay tokens per team code and callsign. Tokens are credentials: an
// implementation hands them to the session only.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual void DeleteToken(const std::string& code, const std::string& call) = 0;
  virtual void SetToken(const std::string& code, const std::string& call, const std::string& token) = 0;
  // Empty when none is stored.
  virtual std::string Token(const std::string& code, const std::string& call) = 0;
};

// Keeps tokens in memory only; keys are compared exactly.
class MemoryTokenStore final : public TokenStore {
 public:
  void DeleteToken(const std::string& code, const std::string& call) override;
  void SetToken(const std::string& code, const std::string& call, const std::string& token) override;
  std::string Token(const std::string& code, const std::string& call) override;

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> tokens_;
};

std::shared_ptr<MemoryTokenStore> NewMemoryTokenStore();

}  // namespace vorq::teams
