#include "qrz/qrz.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <boost/url/parse.hpp>

#include "http_standin.hpp"
#include "logger/logger.hpp"

namespace vorq::qrz {
namespace {

using namespace std::chrono_literals;
using vorq::testing::HttpStandIn;
using Params = std::map<std::string, std::string>;
using Reply = vorq::testing::Answer;

// For answers that need a chosen status line or a body outside the usual XML envelope.
Reply page(int status, std::string reason, std::string body) {
  return {.status = status, .reason = std::move(reason), .body = std::move(body)};
}

// An answer held back until the stand-in goes.
const Reply kStall{.delay = 24h};

// Wraps the given elements in the service's envelope; the root name must be QRZDatabase or
// parseReply rejects the document.
Reply xml(std::string inner) {
  return {.body = R"(<?xml version="1.0" encoding="utf-8" ?>)"
                  R"(<QRZDatabase version="1.34" xmlns="http://xmldata.qrz.com">)" +
                  inner + "</QRZDatabase>\n"};
}

// An empty key or error leaves its element out altogether. SubExp is sent in either case, and
// `extra` goes in front of Session, so the client has to find elements by name and not by
// position.
Reply session(std::string key, std::string error = "", std::string extra = "") {
  std::string s = "<Session>";
  if (!key.empty()) s += "<Key>" + key + "</Key>";
  if (!error.empty()) s += "<Error>" + error + "</Error>";
  s += "<Count>1</Count><SubExp>Wed Jan 13 13:59:00 2027</SubExp></Session>";
  return xml(extra + s);
}

// The spaces around the first name are deliberate: the result must come out as "Hiram Percy
// Maxim", trimmed before the parts are joined.
const char* const kW1AW =
    "<Callsign><call>W1AW</call><fname> Hiram Percy </fname><name>Maxim</name><addr2>Newington</addr2>"
    "<state>CT</state><country>United States</country><dxcc>291</dxcc><grid>FN31pr</grid></Callsign>";

// A scripted XML data service: the query decides between login and lookup.
class FakeQRZ {
 public:
  // The defaults accept any login with KEY1 and answer any lookup with W1AW, whatever callsign or
  // key was sent. The handlers are looked up at each request, so a test may replace them between
  // calls.
  std::function<Reply(const Params&)> onLogin = [](const Params&) { return session("KEY1"); };
  std::function<Reply(const Params&)> onLookup = [](const Params&) { return session("KEY1", "", kW1AW); };
  std::atomic<int> logins{0};
  std::atomic<int> lookups{0};
  // Declared last so that it is built after the handlers and counters and destroyed before them:
  // the respond lambda uses them through `this`.
  HttpStandIn server{{{.respond = [this](const vorq::testing::Request& r) {
    Params p;
    auto u = boost::urls::parse_origin_form(r.target);
    if (u) {
      for (auto param : u->params()) p[param.key] = param.value;
    }
    // A login carries "username", a lookup carries "s". The counters go up before the handler
    // runs, so an attempt counts even when its answer is an error.
    if (p.contains("username")) {
      ++logins;
      return onLogin(p);
    }
    if (p.contains("s")) {
      ++lookups;
      return onLookup(p);
    }
    // A request that is neither kind shows up in the client as an "qrz http status" error instead
    // of passing for an answer.
    return page(400, "Bad Request", "");
  }}}};

  std::string base() const { return server.url(); }
  // The targets are given as they were sent, still escaped, so tests can compare the exact query.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
};

// An answer of the service and the error it must give.
struct AnswerCase {
  Reply reply;
  // Null when the error must carry no sentinel, just its message.
  const util::Sentinel* kind;
  const char* message;
};

// Bounds each call, so a client that hangs makes its test fail after 20 seconds instead of
// blocking the run.
fetch::Context ctx() { return fetch::Context::WithTimeout(20s); }

class QRZTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::Init(true); }
  void TearDown() override { logger::Init(false); }
  FakeQRZ fake_;
};

TEST_F(QRZTest, LogsInOnceThenLooksUp) {
  // The base URL ends in a slash here; the targets below show that the path still begins with a
  // single one.
  Client c("qx1abc", "pw", "VORQLogger-1.3.3", fake_.base() + "/");
  EXPECT_FALSE(c.HasSession());
  ::testing::internal::CaptureStderr();
  auto r = c.LookupCall(ctx(), " w1aw ");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Call, "W1AW");
  EXPECT_EQ(r->Name, "Hiram Percy Maxim");
  EXPECT_EQ(r->QTH, "Newington");
  EXPECT_EQ(r->SPC, "CT");
  EXPECT_EQ(r->Country, "United States");
  EXPECT_EQ(r->DXCC, "291");
  EXPECT_EQ(r->Grid, "FN31pr");
  EXPECT_EQ(r->Source, "qrz");
  EXPECT_TRUE(c.HasSession());
  EXPECT_NE(log.find("QRZ login (qx1abc): ok\n"), std::string::npos) << log;

  // The second lookup must reuse the session: three requests in all, one login and two lookups
  // with KEY1. The parameters appear in alphabetical order because the client keeps them in a
  // std::map.
  ASSERT_TRUE(c.LookupCall(ctx(), "W1AW"));
  EXPECT_EQ(fake_.targets(), (std::vector<std::string>{
                                 "/xml/current/?agent=VORQLogger-1.3.3&password=pw&username=qx1abc",
                                 "/xml/current/?callsign=W1AW&s=KEY1",
                                 "/xml/current/?callsign=W1AW&s=KEY1",
                             }));
}

TEST_F(QRZTest, NameFromWhateverPartsTheAnswerHas) {
  const std::pair<const char*, const char*> cases[] = {
      {"<fname>Ann</fname>", "Ann"},
      {"<name> Smith </name>", "Smith"},
      {"<fname> Ann </fname><name>Smith</name>", "Ann Smith"},
      {"<fname> </fname><name></name>", ""},
      {"", ""},
  };
  for (auto [parts, want] : cases) {
    fake_.onLookup = [&](const Params&) {
      return session("KEY1", "", std::string("<Callsign><call>QX1AB</call>") + parts + "</Callsign>");
    };
    // A new client for each case, so that each one logs in and asks for itself.
    Client c("u", "hunter2", "", fake_.base());
    auto r = c.LookupCall(ctx(), "qx1ab");
    ASSERT_TRUE(r) << parts << ": " << r.error().message();
    EXPECT_EQ(r->Name, want) << parts;
  }
}

TEST_F(QRZTest, AnswerInLatin1ComesOutInUTF8) {
  fake_.onLookup = [](const Params&) {
    // \xf6 is one byte in Latin-1 and must come out as the two bytes \xc3\xb6. The conversion
    // relies on the encoding named in the XML declaration.
    return Reply{.body = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?><QRZDatabase><Session><Key>KEY1</Key>"
                         "</Session><Callsign><call>DL1ABC</call><fname>J\xf6rg</fname><addr2>K\xf6ln</addr2>"
                         "</Callsign></QRZDatabase>"};
  };
  Client c("u", "hunter2", "", fake_.base());
  auto r = c.LookupCall(ctx(), "DL1ABC");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Name, "J\xc3\xb6rg");
  EXPECT_EQ(r->QTH, "K\xc3\xb6ln");
}

TEST_F(QRZTest, ConcurrentLookupsWithoutSessionMakeOneLogin) {
  // The login answer is held back a while, so threads that each log in
  // are all caught doing so before the first login comes back.
  fake_.onLogin = [](const Params&) {
    Reply r = session("KEY1");
    // Without this delay the first thread could store its key before the others start, and the
    // test would pass even if logins were not serialised.
    r.delay = 300ms;
    return r;
  };
  Client c("u", "hunter2", "", fake_.base());
  std::vector<util::Result<LookupResult>> results(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that is not resized, so the results need no
  // lock; they are read after the joins.
  for (auto& r : results) threads.emplace_back([&] { r = c.LookupCall(ctx(), "W1AW"); });
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_TRUE(r) << r.error().message();
  // One thread logs in; any that wait for authMu_ meanwhile find KEY1 at the second check in
  // currentKey and go straight to their lookups.
  EXPECT_EQ(fake_.logins, 1);
  EXPECT_EQ(fake_.lookups, 4);
}

TEST_F(QRZTest, ExpiredSessionLogsInAgainOnce) {
  struct Case {
    // The mixed letter case in the entries checks that the client compares in lower case.
    std::vector<std::string> errors;  // the lookup answers' errors in turn; "" answers the station
    bool ok;
  };
  const Case cases[] = {
      {{"Session Timeout", ""}, true},
      {{"invalid SESSION key", ""}, true},
      {{"SESSION TIMEOUT", "Session Timeout"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors[0]);
    FakeQRZ fake;
    std::atomic<size_t> turn{0};
    std::atomic<int> key{0};
    // Numbered keys make the two sessions distinguishable in the recorded targets: KEY1 first,
    // KEY2 after the renewal.
    fake.onLogin = [&](const Params&) { return session("KEY" + std::to_string(++key)); };
    fake.onLookup = [&](const Params& p) {
      // at() throws if the client looks up more often than the case has entries, so a third try
      // cannot pass for a scripted one.
      std::string err = c.errors.at(turn++);
      return err.empty() ? session(p.at("s"), "", kW1AW) : session("", err);
    };
    Client client("u", "hunter2", "", fake.base());
    auto r = client.LookupCall(ctx(), "W1AW");
    EXPECT_EQ(bool(r), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(r.error().is(ErrSessionExpired));
      EXPECT_EQ(r.error().message(), "qrz: session expired");
    }
    // The same counts hold when the repeat fails as well: login, lookup, login, lookup, and then
    // the client gives up.
    EXPECT_EQ(fake.logins, 2);
    EXPECT_EQ(fake.lookups, 2);
    auto t = fake.targets();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[3], "/xml/current/?callsign=W1AW&s=KEY2");  // the repeat uses the new session
  }
}

TEST_F(QRZTest, LookupAnswersWithoutAStation) {
  const AnswerCase cases[] = {
      {session("KEY1", "Not found: QX9ZZZ"), &ErrNotFound, "qrz: callsign not found"},
      {session("KEY1", "NOT FOUND"), &ErrNotFound, "qrz: callsign not found"},
      {session("KEY1"), &ErrNotFound, "qrz: callsign not found"},  // neither error nor station
      {session("KEY1", "Lookup limit reached"), nullptr, "qrz lookup: Lookup limit reached"},
      {session("KEY1", "Callsign not found"), nullptr, "qrz lookup: Callsign not found"},
  };
  for (const AnswerCase& c : cases) {
    // The login handler stays at its default, so each case gets past the login and the error comes
    // from the lookup alone.
    fake_.onLookup = [&](const Params&) { return c.reply; };
    Client client("u", "hunter2", "", fake_.base());
    auto r = client.LookupCall(ctx(), "QX9ZZZ");
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // Compares the sentinel's address, so a null kind also checks that a general error is not
    // taken for a known one.
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
    // Just an expired session may cost the key; after these answers the next lookup can go on
    // without a login.
    EXPECT_TRUE(client.HasSession()) << c.message;  // the session stays
  }
}

TEST_F(QRZTest, RefusedLogins) {
  const AnswerCase cases[] = {
      {session("", "Username/password incorrect"), &ErrBadLogin, "qrz: username/password incorrect"},
      {session("", "Invalid PASSWORD"), &ErrBadLogin, "qrz: username/password incorrect"},
      {session("", "unknown USERNAME qx1abc"), &ErrBadLogin, "qrz: username/password incorrect"},
      {session(""), &ErrBadLogin, "qrz: username/password incorrect"},  // no key
      {session("", "Account suspended"), nullptr, "qrz auth: Account suspended"},
  };
  for (const AnswerCase& c : cases) {
    fake_.onLogin = [&](const Params&) { return c.reply; };
    Client client("qx1abc", "hunter2", "", fake_.base());
    // The two entry points go through the same login, so they must report the same message and
    // kind.
    auto auth = client.TestAuth(ctx());
    auto look = client.LookupCall(ctx(), "W1AW");
    ASSERT_FALSE(auth) << c.message;
    ASSERT_FALSE(look) << c.message;
    for (const util::Error& e : {auth.error(), look.error()}) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.kind(), c.kind) << c.message;
    }
    EXPECT_FALSE(client.HasSession());
  }
  // Every use after a failed login tries again.
  EXPECT_EQ(fake_.logins, 10);
  EXPECT_EQ(fake_.lookups, 0);
}

TEST_F(QRZTest, AnswersThatAreNoReply) {
  struct Case {
    const char* what;
    Reply reply;
    const char* prefix;
  };
  const Case cases[] = {
      {"server error", page(500, "Internal Server Error", "<QRZDatabase/>"), "qrz http status: 500 Internal Server Error"},
      {"not found page", page(404, "Not Found", ""), "qrz http status: 404 Not Found"},
      {"empty body", page(200, "OK", ""), "qrz xml: "},
      {"malformed", page(200, "OK", "<QRZDatabase><Session><Key>K</Session></QRZDatabase>"), "qrz xml: "},
      {"truncated", page(200, "OK", "<QRZDatabase><Session><Key>K</Key>"), "qrz xml: "},
      {"html page",
       page(200, "OK", "<!DOCTYPE html><html><head><meta charset=utf-8><title>Portal</title></head><body>Hi</body></html>"),
       "qrz xml: "},
      {"well-formed other document",
       page(200, "OK", "<html><body><Session><Key>K</Key></Session></body></html>"),
       "qrz xml: expected element <QRZDatabase>, found <html>"},
      {"plain text", page(200, "OK", "Service unavailable"), "qrz xml: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As the login's answer...
    fake_.onLogin = [&](const Params&) { return c.reply; };
    Client client("u", "hunter2", "", fake_.base());
    auto auth = client.TestAuth(ctx());
    ASSERT_FALSE(auth);
    EXPECT_TRUE(auth.error().message().starts_with(c.prefix)) << auth.error().message();
    // "qrz xml: " alone would satisfy the prefix, so this makes sure that a reason follows it.
    EXPECT_GT(auth.error().message().size(), std::string_view("qrz xml: ").size()) << auth.error().message();
    EXPECT_FALSE(client.HasSession());
    // ...and as a lookup's.
    fake_.onLogin = [](const Params&) { return session("KEY1"); };
    fake_.onLookup = [&](const Params&) { return c.reply; };
    auto look = client.LookupCall(ctx(), "W1AW");
    ASSERT_FALSE(look);
    EXPECT_TRUE(look.error().message().starts_with(c.prefix)) << look.error().message();
  }
}

TEST_F(QRZTest, TransportFailures) {
  fake_.onLogin = [](const Params&) { return kStall; };
  Client stalled("u", "hunter2", "", fake_.base());
  // The answer is held back for 24 hours, so the 200 ms deadline is what ends the call.
  auto r = stalled.TestAuth(fetch::Context::WithTimeout(200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "qrz request: request deadline exceeded");
  // The kind must survive the "qrz request: " text added in request and the rebuilding in
  // redacted.
  EXPECT_TRUE(r.error().is(fetch::ErrDeadlineExceeded));

  std::string gone;
  {
    // Lives just long enough to give an address; after this block its server is gone and a
    // connection to it must fail.
    FakeQRZ closed;
    gone = closed.base();
  }
  Client refused("u", "hunter2", "", gone);
  auto look = refused.LookupCall(ctx(), "W1AW");
  ASSERT_FALSE(look);
  EXPECT_TRUE(look.error().message().starts_with("qrz request: ")) << look.error().message();
  EXPECT_GT(look.error().message().size(), std::string_view("qrz request: ").size());
}

TEST_F(QRZTest, AFailedLoginNeverShowsThePassword) {
  // A password with characters the query escapes, so both forms are checked.
  const std::string pw = "s3cr&t pa/ss";
  // The plain text, the form in a query, where a space is "+", and the form in a path, where it is
  // "%20".
  const std::vector<std::string> forms = {pw, fetch::QueryEscape(pw), fetch::EscapePathSegment(pw)};
  struct Case {
    const char* what;
    std::function<Reply(const Params&)> login;
  };
  // Each case brings the password, or the word itself, back by another route: the status line, the
  // service's error element or a body that is not well-formed. The time-out gives no answer at
  // all.
  const std::vector<Case> cases = {
      {"time-out", [](const Params&) { return kStall; }},
      {"status echoing the query",
       [](const Params& p) { return page(502, "Bad Gateway for password=" + p.at("password"), ""); }},
      {"status echoing the password", [](const Params& p) { return page(503, "No " + p.at("password"), ""); }},
      {"error echoing the password", [](const Params& p) { return session("", "Denied: " + p.at("password")); }},
      {"error naming the password", [](const Params&) { return session("", "wrong password"); }},
      {"malformed echo", [](const Params& p) { return Reply{.body = "<a>" + p.at("password")}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeQRZ fake;
    fake.onLogin = c.login;
    Client client("qx1abc", pw, "VORQLogger-1.3.3", fake.base());
    // Compared as a string_view, since == on two char pointers would compare addresses.
    bool stalls = c.what == std::string_view("time-out");
    ::testing::internal::CaptureStderr();
    auto auth = client.TestAuth(stalls ? fetch::Context::WithTimeout(300ms) : ctx());
    // TestAuth has failed, so this lookup logs in again and its error comes from the login too.
    auto look = client.LookupCall(stalls ? fetch::Context::WithTimeout(300ms) : ctx(), "W1AW");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(auth);
    ASSERT_FALSE(look);
    EXPECT_NE(log.find("QRZ login (qx1abc): failed: "), std::string::npos) << log;
    // The log is checked along with both errors because authenticateLocked writes the failure
    // there before redacted has run.
    for (const std::string& text : {auth.error().message(), look.error().message(), log}) {
      for (const std::string& f : forms) EXPECT_EQ(text.find(f), std::string::npos) << f << " in: " << text;
    }
    if (!stalls) {
      // The password did travel, in the login's query, and came back.
      ASSERT_FALSE(fake.targets().empty());
      // The "&" after the value shows that it was sent whole: "username" follows "password" in the
      // sorted query.
      EXPECT_NE(fake.targets()[0].find("password=" + fetch::QueryEscape(pw) + "&"), std::string::npos);
    }
  }
  // A failed connection, where the transport alone describes the failure.
  std::string gone;
  {
    FakeQRZ closed;
    gone = closed.base();
  }
  // Nothing answers at this address, so the error text is made up by the transport and not by a
  // service.
  Client client("qx1abc", pw, "", gone);
  ::testing::internal::CaptureStderr();
  auto auth = client.TestAuth(ctx());
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(auth);
  for (const std::string& text : {auth.error().message(), log}) {
    for (const std::string& f : forms) EXPECT_EQ(text.find(f), std::string::npos) << f << " in: " << text;
  }
}

TEST_F(QRZTest, RedactPassword) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // Any password's value, whatever the client knows.
      {"GET /xml/current/?agent=a&password=abc%26d&username=u: refused", "",
       "GET /xml/current/?agent=a&password=REDACTED&username=u: refused"},
      {"password=one\ttwo password=\"three\" password=", "", "password=REDACTED\ttwo password=\"three\" password="},
      // The password itself in each of its written forms.
      {"no: p&ss w/x and p%26ss+w%2Fx and p%26ss%20w%2Fx", "p&ss w/x", "no: REDACTED and REDACTED and REDACTED"},
      {"qrz lookup: Lookup limit reached", "hunter2", "qrz lookup: Lookup limit reached"},
  };
  for (auto [in, pw, want] : cases) EXPECT_EQ(RedactPassword(in, pw), want) << in;
}

TEST_F(QRZTest, UnusableCredentialsAndClose) {
  // Either credential missing on its own is enough to make the client count as not configured.
  for (auto [user, pw] : {std::pair{"", "hunter2"}, std::pair{"u", ""}}) {
    Client c(user, pw, "", fake_.base());
    ::testing::internal::CaptureStderr();
    auto r = c.LookupCall(ctx(), "W1AW");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no log line for a client without credentials
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrNotConfigured));
    EXPECT_EQ(r.error().message(), "qrz: not configured");
    EXPECT_TRUE(c.TestAuth(ctx()).error().is(ErrNotConfigured));
  }
  // The check happens before anything is sent: not one request came from the four calls above.
  EXPECT_TRUE(fake_.targets().empty());

  Client c("u", "hunter2", "", fake_.base());
  ASSERT_TRUE(c.LookupCall(ctx(), "W1AW"));
  c.Close();
  EXPECT_FALSE(c.HasSession());
  // The count is taken after Close, so the comparison below proves that neither call reached the
  // service.
  auto before = fake_.targets().size();
  EXPECT_TRUE(c.LookupCall(ctx(), "W1AW").error().is(ErrNotConfigured));
  EXPECT_TRUE(c.TestAuth(ctx()).error().is(ErrNotConfigured));
  EXPECT_EQ(fake_.targets().size(), before);
}

TEST_F(QRZTest, TestAuthLogsInAfreshAndGivesTheExpiry) {
  std::atomic<int> n{0};
  // A new key for each login lets the last target show which session the client kept.
  fake_.onLogin = [&](const Params&) { return session("KEY" + std::to_string(++n)); };
  Client c("u", "hunter2", "", fake_.base());
  ASSERT_TRUE(c.LookupCall(ctx(), "W1AW"));
  auto sub = c.TestAuth(ctx());
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(*sub, "Wed Jan 13 13:59:00 2027");
  ASSERT_TRUE(c.LookupCall(ctx(), "W1AW"));
  auto t = fake_.targets();
  ASSERT_EQ(t.size(), 4u);
  // The requests are login, lookup, login, lookup. The last one carries KEY2, so TestAuth replaced
  // the session instead of merely testing the credentials.
  EXPECT_EQ(t[3], "/xml/current/?callsign=W1AW&s=KEY2");
}

TEST_F(QRZTest, OddCallsigns) {
  // Echoes the callsign behind "Not found", which the client must recognise by the start of the
  // text, whatever follows.
  fake_.onLookup = [](const Params& p) { return session("KEY1", "Not found: " + p.at("callsign")); };
  Client c("u", "hunter2", "", fake_.base());
  const std::pair<const char*, const char*> asked[] = {
      {"w1aw/p", "callsign=W1AW%2FP"},
      {" dl1 abc ", "callsign=DL1+ABC"},
      {"oh2\xc3\xa4x", "callsign=OH2%C3%84X"},  // upper-cased beyond ASCII too
      {"a&s=x", "callsign=A%26S%3DX"},
      {"\xff\xfe", "callsign=%EF%BF%BD%EF%BF%BD"},  // invalid UTF-8 is replaced, not sent raw
  };
  for (auto [call, query] : asked) {
    auto r = c.LookupCall(ctx(), call);
    ASSERT_FALSE(r) << call;
    EXPECT_TRUE(r.error().is(ErrNotFound)) << call << ": " << r.error().message();
    EXPECT_EQ(fake_.targets().back(), std::string("/xml/current/?") + query + "&s=KEY1");
  }
  auto before = fake_.targets().size();
  // White space alone is trimmed to an empty callsign, which LookupCall refuses before it asks for
  // a key.
  for (const char* empty : {"", "  ", "\t\n"}) {
    auto r = c.LookupCall(ctx(), empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "qrz: empty callsign");
  }
  EXPECT_EQ(fake_.targets().size(), before);
}

}  // namespace
}  // namespace vorq::qrz
