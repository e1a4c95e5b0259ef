/*
 * Turns a callsign into a station record with GET requests to one endpoint and XML answers. A
 * lookup runs from LookupCall through doLookup to currentKey, which hands out the stored session
 * key or has authenticateLocked and login fetch one. Logins and lookups share request and
 * parseReply, and the service's error texts become sentinels that callers branch on,
 * ErrSessionExpired being the one that triggers a repeat. mu_ guards the credentials and the key
 * and is released before a request goes out, while authMu_ spans a whole login.
 */
#include "qrz/qrz.hpp"

#include <re2/re2.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <pugixml.hpp>

#include "logger/logger.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::qrz {

namespace {

// The parts of the service's answer that the client reads; other elements
// are ignored. Texts are trimmed (the service may pretty-print its XML).
struct Reply {
  std::string key;
  std::string error;
  std::string subExp;
  // Tells an answer without a Callsign element from one whose fields are empty; doLookup turns the
  // former into ErrNotFound.
  bool hasCallsign = false;
  std::string call, fname, name, addr2, state, country, dxcc, grid;
};

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  // An empty needle matches at every position, so the loop below would never end.
  if (what.empty()) return;
  // The search resumes behind the inserted text. Otherwise a needle that occurs in its own
  // replacement, such as "RED" in "REDACTED", would be found again for ever.
  for (auto at = s.find(what); at != s.npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

// The character data directly inside an element (text and CDATA).
std::string text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c : n.children()) {
    // Pieces are joined in document order, so A<![CDATA[&]]>B gives "A&B". A missing element is a
    // null node without children and gives "".
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::string trimmed(const pugi::xml_node& n) { return std::string(util::TrimSpace(text(n))); }

util::Result<Reply> parseReply(std::string_view body, std::string_view password) {
  pugi::xml_document doc;
  // pugixml detects the encoding from the XML declaration or byte order mark and hands out UTF-8.
  // An empty body is a parse failure too.
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    // The description is one of pugixml's fixed texts, so nothing from the body gets into this
    // error.
    return util::fail(fmt::format("qrz xml: {} at offset {}", parsed.description(), parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "QRZDatabase") {
    // Some other document (a proxy's or portal's page): no answer at all,
    // rather than an empty one that would read as "not found".
    return util::fail("qrz xml: expected element <QRZDatabase>, found <" +
                      RedactPassword(root.name(), password) + ">");
  }
  Reply r;
  pugi::xml_node session = root.child("Session");
  r.key = trimmed(session.child("Key"));
  r.error = trimmed(session.child("Error"));
  r.subExp = trimmed(session.child("SubExp"));
  if (pugi::xml_node cs = root.child("Callsign")) {
    r.hasCallsign = true;
    r.call = text(cs.child("call"));
    r.fname = trimmed(cs.child("fname"));
    r.name = trimmed(cs.child("name"));
    r.addr2 = trimmed(cs.child("addr2"));
    r.state = trimmed(cs.child("state"));
    r.country = trimmed(cs.child("country"));
    r.dxcc = trimmed(cs.child("dxcc"));
    r.grid = trimmed(cs.child("grid"));
  }
  return r;
}

// One request to the service; every error text is cleared of the password.
util::Result<Reply> request(const fetch::Context& ctx, const std::string& endpoint,
                            const std::map<std::string, std::string>& params, std::string_view password) {
  auto resp = fetch::Get(ctx, {.url = endpoint + "?" + fetch::EncodeQuery(params)});
  if (!resp) {
    // The transport error's kind is carried over, so callers can still test for
    // fetch::ErrDeadlineExceeded behind the new text.
    return util::fail(util::Error("qrz request: " + RedactPassword(resp.error().message(), password),
                                  resp.error().kind()));
  }
  if (resp->status != 200) return util::fail("qrz http status: " + RedactPassword(resp->statusText, password));
  return parseReply(resp->body, password);
}

std::string joinName(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

}  // namespace

std::string RedactPassword(std::string_view text, std::string_view password) {
  static const RE2 pattern(R"re(password=[^&\s"]+)re");
  std::string out(text);
  RE2::GlobalReplace(&out, pattern, "password=REDACTED");
  if (!password.empty()) {
    // The forms differ only when the password has characters to escape: "p&ss w/x" is
    // "p%26ss+w%2Fx" in a query and "p%26ss%20w%2Fx" in a path.
    for (const std::string& form : {std::string(password), fetch::QueryEscape(password),
                                    fetch::EscapePathSegment(password)}) {
      replaceAll(out, form, "REDACTED");
    }
  }
  return out;
}

Client::Client(std::string username, std::string password, std::string agent, std::string baseURL)
    : endpoint_([&] {
        while (baseURL.ends_with('/')) baseURL.pop_back();
        return baseURL + std::string(kXMLPath);
      }()),
      username_(std::move(username)),
      password_(std::move(password)),
      agent_(std::move(agent)) {}

// Rebuilds the error with the same kind, so is() gives the same answer as before. No password is
// passed, which leaves just the "password=" pattern to apply.
util::Error Client::redacted(const util::Error& e) {
  return util::Error(RedactPassword(e.message(), {}), e.kind());
}

// Callers hold authMu_. The credentials are copied under mu_ and the request runs without it, so
// HasSession and Close need not wait for the network.
util::Result<Client::Session> Client::login(const fetch::Context& ctx) {
  std::string username, password, agent;
  {
    std::lock_guard lock(mu_);
    username = username_;
    password = password_;
    agent = agent_;
  }
  if (username.empty() || password.empty()) return util::fail(ErrNotConfigured);
  std::map<std::string, std::string> params{{"username", username}, {"password", password}};
  if (!agent.empty()) params.emplace("agent", agent);
  auto reply = request(ctx, endpoint_, params, password);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->error.empty()) {
    std::string lower = util::ToLower(reply->error);
    // The wording varies, so either word in any letter case counts as bad credentials: "Invalid
    // PASSWORD" does, "Account suspended" becomes a "qrz auth" error.
    if (lower.find("username") != lower.npos || lower.find("password") != lower.npos) return util::fail(ErrBadLogin);
    return util::fail("qrz auth: " + RedactPassword(reply->error, password));
  }
  if (reply->key.empty()) return util::fail(ErrBadLogin);
  std::lock_guard lock(mu_);
  // A client closed while the login was under way keeps no session.
  if (!password_.empty()) sessionKey_ = reply->key;
  // Returned even when it was not stored, so a lookup that was waiting for this login can still go
  // on with the key.
  return Session{reply->key, reply->subExp};
}

// Needs authMu_ held by the caller. Adds the log line to login; a client without credentials is
// left out of the log because nothing was tried.
util::Result<Client::Session> Client::authenticateLocked(const fetch::Context& ctx) {
  std::string username;
  {
    std::lock_guard lock(mu_);
    username = username_;
  }
  auto session = login(ctx);
  if (session) {
    logger::Printf("QRZ login ({}): ok", username);
  } else if (!session.error().is(ErrNotConfigured)) {
    logger::Printf("QRZ login ({}): failed: {}", util::CutForLog(username), util::CutForLog(session.error().message()));
  }
  return session;
}

util::Result<std::string> Client::currentKey(const fetch::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // Checked before authMu_ is taken, so lookups that have a session do not queue behind one
    // another.
    if (!sessionKey_.empty()) return sessionKey_;
  }
  std::lock_guard auth(authMu_);
  {
    // Another thread may have logged in while this one waited.
    std::lock_guard lock(mu_);
    if (!sessionKey_.empty()) return sessionKey_;
  }
  auto session = authenticateLocked(ctx);
  if (!session) return std::unexpected(session.error());
  return session->key;
}

// Makes one attempt. On an expired session it drops the key and reports ErrSessionExpired, and
// leaves the repeat to LookupCall.
util::Result<LookupResult> Client::doLookup(const fetch::Context& ctx, const std::string& call) {
  auto key = currentKey(ctx);
  if (!key) return std::unexpected(key.error());
  std::string password;
  {
    // Not sent here, but the service's texts are cleared of it all the same.
    std::lock_guard lock(mu_);
    password = password_;
  }
  auto reply = request(ctx, endpoint_, {{"s", *key}, {"callsign", call}}, password);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->error.empty()) {
    std::string lower = util::ToLower(reply->error);
    if (lower.find("session timeout") != lower.npos || lower.find("invalid session key") != lower.npos) {
      std::lock_guard lock(mu_);
      // Only the key that failed goes: another thread may already hold a new one.
      if (sessionKey_ == *key) sessionKey_.clear();
      return util::fail(ErrSessionExpired);
    }
    // Matches the start of the text, not a part of it: "Not found: QX9ZZZ" is ErrNotFound,
    // "Callsign not found" stays a general lookup error.
    if (lower.starts_with("not found")) return util::fail(ErrNotFound);
    return util::fail("qrz lookup: " + RedactPassword(reply->error, password));
  }
  if (!reply->hasCallsign) return util::fail(ErrNotFound);
  return LookupResult{
      .Call = reply->call,
      .Name = joinName(reply->fname, reply->name),
      .QTH = reply->addr2,
      .SPC = reply->state,
      .Country = reply->country,
      .DXCC = reply->dxcc,
      .Grid = reply->grid,
      .Source = std::string(kSourceQRZ),
  };
}

util::Result<LookupResult> Client::LookupCall(const fetch::Context& ctx, std::string_view call) {
  std::string c = util::Normalize(call);
  if (c.empty()) return util::fail("qrz: empty callsign");
  auto r = doLookup(ctx, c);
  // With the old key gone, currentKey logs in or takes a key that another thread got meanwhile. A
  // second expiry is returned as it is, which bounds the work to two lookups.
  if (!r && r.error().is(ErrSessionExpired)) r = doLookup(ctx, c);
  if (!r) return std::unexpected(redacted(r.error()));
  return r;
}

util::Result<std::string> Client::TestAuth(const fetch::Context& ctx) {
  // Taken before the key is cleared, so no other login can put a key back in between. If this
  // login fails, the client is left without a session.
  std::lock_guard auth(authMu_);
  {
    std::lock_guard lock(mu_);
    sessionKey_.clear();
  }
  auto session = authenticateLocked(ctx);
  if (!session) return std::unexpected(redacted(session.error()));
  return session->subExp;
}

bool Client::HasSession() const {
  std::lock_guard lock(mu_);
  // True means that a key is stored; the service may have let it expire since.
  return !sessionKey_.empty();
}

// Does not take authMu_, so it returns without waiting for a login under way; login sees the empty
// password afterwards and stores nothing.
void Client::Close() {
  std::lock_guard lock(mu_);
  sessionKey_.clear();
  password_.clear();
}

util::Result<std::string> ReadPasswordFile(const std::string& path) {
  if (path.empty()) return util::fail(ErrNotConfigured);
  const auto failed = [&path](int err) {
    return util::fail("read qrz password file " + util::Quote(path) + ": " + std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string password;
  char buf[4096];
  for (;;) {
    // A read may return less than the buffer holds, so the loop goes on until 0 marks the end of
    // the file.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    password.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  while (!password.empty() && std::string_view(" \t\r\n").find(password.back()) != std::string_view::npos) {
    password.pop_back();
  }
  // Also reached by a file of nothing but spaces, tabs and line ends, since the trimming above has
  // removed them all.
  if (password.empty()) return util::fail("qrz password file " + util::Quote(path) + " is empty");
  return password;
}

}  // namespace vorq::qrz
