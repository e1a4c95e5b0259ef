#pragma once
// The client of QRZ's XML data service: logs in with the operator's user name
// and password, keeps the session key the service hands out, looks up one
// callsign at a time and logs in again once when the service says the
// session has expired.
//
// The protocol carries the password in the login request's query, and
// nowhere else: no request is logged, every text that comes from outside (the
// service's answers, the transport's descriptions) is cleared of the password
// before it enters an error text or the log, and every error text is cleared
// of "password=" values before it leaves the client.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fetch/fetch.hpp"
#include "util/error.hpp"

namespace vorq::qrz {

inline constexpr std::string_view kBaseURL = "https://xmldata.qrz.com";
inline constexpr std::string_view kXMLPath = "/xml/current/";

inline constexpr util::Sentinel ErrNotConfigured{"qrz: not configured"};
inline constexpr util::Sentinel ErrSessionExpired{"qrz: session expired"};
inline constexpr util::Sentinel ErrNotFound{"qrz: callsign not found"};
inline constexpr util::Sentinel ErrBadLogin{"qrz: username/password incorrect"};

// Where a lookup answer came from.
using ResultSource = std::string;
inline constexpr std::string_view kSourceQRZ = "qrz";
inline constexpr std::string_view kSourceCallook = "callook";

// One station as a lookup service knows it.
struct LookupResult {
  std::string Call;
  std::string Name;
  std::string QTH;      // town
  std::string SPC;      // state, province or similar subdivision
  std::string Country;
  std::string DXCC;     // entity code in decimal
  std::string Grid;
  ResultSource Source;  // kSourceQRZ or kSourceCallook
};

// Every "password=<value>" in the text becomes "password=REDACTED" (the value
// ends at "&", white space or a double quote), and every remaining
// occurrence of the password itself, as typed or escaped for a query or a
// path, becomes "REDACTED".
std::string RedactPassword(std::string_view text, std::string_view password);

// The password of a legacy plain-text password file: its content without the
// trailing spaces, tabs and line ends (leading white space is kept). An
// empty path gives ErrNotConfigured; an unreadable or empty file an error
// naming the path.
util::Result<std::string> ReadPasswordFile(const std::string& path);

// Any number of threads may share one client. Logins run one at a time;
// lookups run in parallel without a lock.
class Client {
 public:
  // Nothing is sent until first use. `agent` ("VORQLogger-<version>") goes
  // with the login when not empty; `baseURL` is scheme and host, kXMLPath is
  // appended.
  Client(std::string username, std::string password, std::string agent, std::string baseURL = std::string(kBaseURL));
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The station for the callsign (trimmed, upper-cased), logging in first
  // when there is no session. A session the service reports expired is
  // dropped and the lookup made once more after a new login.
  util::Result<LookupResult> LookupCall(const fetch::Context& ctx, std::string_view call);

  // Logs in afresh and gives the subscription expiry text of the reply.
  util::Result<std::string> TestAuth(const fetch::Context& ctx);

  bool HasSession() const;

  // Forgets the session key and the password; every later login gives
  // ErrNotConfigured without contacting the service.
  void Close();

 private:
  struct Session {
    std::string key;
    std::string subExp;
  };
  util::Result<Session> login(const fetch::Context& ctx);
  util::Result<Session> authenticateLocked(const fetch::Context& ctx);
  util::Result<std::string> currentKey(const fetch::Context& ctx);
  util::Result<LookupResult> doLookup(const fetch::Context& ctx, const std::string& call);
  // The last guard before an error leaves the client: the texts the client
  // got from outside were cleared of the password where they came in.
  static util::Error redacted(const util::Error& e);

  const std::string endpoint_;
  std::mutex authMu_;  // held for a whole login; taken before mu_
  mutable std::mutex mu_;
  std::string username_;
  std::string password_;
  std::string agent_;
  std::string sessionKey_;
};

}  // namespace vorq::qrz
