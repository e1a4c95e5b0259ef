#include "fetch/fetch.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "http_standin.hpp"

namespace vorq::fetch {
namespace {

using namespace std::chrono_literals;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;

// An answer held back until the stand-in goes.
const Answer kStall{.delay = 24h};

// Waits (without a time limit of its own: ctest's guards the run) until the
// server has received `n` requests.
void awaitRequests(const HttpStandIn& s, size_t n) {
  while (s.count() < n) std::this_thread::sleep_for(5ms);
}

// The port of a stand-in that is gone: nothing listens there.
std::string closedBase() {
  // The returned text is built before `gone` is destroyed at the end of this scope, so the caller
  // holds an address whose server has just stopped.
  HttpStandIn gone;
  return gone.url();
}

// Covers both sources of the status text: "/down" sends no reason, so statusText() falls back to
// Beast's phrase for 500, while "/odd" keeps the server's own words for a code without a standard
// phrase. "/moved" must show nothing of its 302.
TEST(FetchTest, AnswersAnyStatusWithItsTextAndBody) {
  HttpStandIn s;
  s.setRoutes({
      {.path = "/ok", .answers = {{.body = "hello"}}},
      {.path = "/down", .answers = {{.status = 500, .reason = "", .body = "oops"}}},  // the standard phrase is used
      {.path = "/odd", .answers = {{.status = 299, .reason = "Fine Anyway"}}},
      {.path = "/moved", .answers = {{.status = 302, .headers = {{"Location", "/ok"}}}}},
      {.answers = {{.status = 404, .reason = "Not Found"}}},
  });
  struct Case {
    const char* path;
    long status;
    const char* text;
    const char* body;
  };
  for (const Case& c : {Case{"/ok", 200, "200 OK", "hello"}, Case{"/down", 500, "500 Internal Server Error", "oops"},
                        Case{"/odd", 299, "299 Fine Anyway", ""}, Case{"/moved", 200, "200 OK", "hello"},
                        Case{"/nothing", 404, "404 Not Found", ""}}) {
    // An empty Context has no deadline and no stop source, so the request's default limit of 30
    // seconds is what would end a hanging case.
    auto r = Get({}, {.url = s.url(c.path)});
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->statusText, c.text) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
    EXPECT_EQ(r->incomplete, "") << c.path;
  }
}

TEST(FetchTest, HeadersOfTheFinalAnswer) {
  HttpStandIn site;
  // The routes are set after construction because the Location header needs the running server's
  // address.
  site.setRoutes({
      {.path = "/old", .answers = {{.status = 301, .headers = {{"Location", site.url("/new")}, {"X-Old", "1"}}}}},
      {.path = "/new",
       .answers = {{.headers = {{"X-Kind", "list"}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
                    .body = "payload"}}},
  });
  for (bool head : {false, true}) {
    SCOPED_TRACE(head ? "HEAD" : "GET");
    // Head and Get have the same signature, so the condition can pick the function itself and both
    // run through identical checks.
    auto r = (head ? Head : Get)({}, {.url = site.url("/old")});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->statusText, "200 OK");
    EXPECT_EQ(r->body, head ? "" : "payload");
    // "payload" is 7 bytes. The HEAD reports the same length although its body is empty, since the
    // value comes from the header and not from the bytes received.
    EXPECT_EQ(r->contentLength, 7);
    EXPECT_EQ(r->header("x-kind"), "list");
    EXPECT_EQ(r->header("LAST-MODIFIED"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(r->header("X-Old"), std::nullopt);  // the redirect's own headers are gone
    EXPECT_EQ(r->header("Location"), std::nullopt);
  }
  // Each call makes two requests, "/old" and then "/new"; the redirect is followed with the same
  // method, so neither count leaks into the other.
  EXPECT_EQ(site.count("GET"), 2u);
  EXPECT_EQ(site.count("HEAD"), 2u);
}

TEST(FetchTest, CompressedBodyComesOutDecoded) {
  // "hello, hello, hello, hello" in gzip: 29 bytes on the wire for 26 plain.
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\xc8\xc0\xa4\x00\x55"
                       "\xa3\x82\x77\x1a\x00\x00\x00",
                       29);
  HttpStandIn site({{.path = "/z", .answers = {{.headers = {{"Content-Encoding", "gzip"}}, .body = gz}}},
                    {.path = "/plain", .answers = {{.body = "plain"}}}});
  auto r = Get({}, {.url = site.url("/z")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "hello, hello, hello, hello");
  // decoded() finds "gzip" in Content-Encoding, and perform() then gives -1 in place of the 29
  // that libcurl reports.
  EXPECT_EQ(r->contentLength, -1) << "the advertised length counts the compressed bytes";
  auto plain = Get({}, {.url = site.url("/plain")});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->contentLength, 5);
  // A HEAD does not ask for compression, so its length is that of the plain body.
  ASSERT_TRUE(Head({}, {.url = site.url("/plain")}));
  // The calls ran one after another, so index 0 is the GET of "/z", 1 the GET of "/plain" and 2
  // the HEAD.
  auto reqs = site.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[0].header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(reqs[2].method, "HEAD");
  EXPECT_EQ(reqs[2].header("Accept-Encoding"), "");
}

TEST(FetchTest, SendsUserAgentAndHeadersOnlyWhenGiven) {
  HttpStandIn s({{.answers = {Answer{}}}});
  ASSERT_TRUE(Get({}, {.url = s.url("/a"), .headers = {{"X-Test", "1"}}, .userAgent = "VORQLogger/1.2"}));
  ASSERT_TRUE(Get({}, {.url = s.url("/b")}));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "VORQLogger/1.2");
  EXPECT_EQ(reqs[0].header("X-Test"), "1");
  // libcurl sends no User-Agent of its own accord, so leaving the option unset for an empty
  // `userAgent` is enough to keep the header out.
  for (const auto& [name, value] : reqs[1].headers) EXPECT_NE(name, "User-Agent") << value;
}

TEST(FetchTest, RefusedConnectionSaysSo) {
  auto r = Get({}, {.url = closedBase() + "/x"});
  ASSERT_FALSE(r);
  // The ending is compared because perform() appends the system's reason to libcurl's sentence,
  // whose wording may differ between libcurl versions.
  EXPECT_TRUE(r.error().message().ends_with(": connection refused")) << r.error().message();
}

TEST(FetchTest, PostSendsItsBodyAndDoesNotFollowRedirects) {
  HttpStandIn s({{.method = "POST", .path = "/RPC2", .answers = {Answer{.body = "<ok/>"}}},
                 {.method = "POST", .path = "/moved", .answers = {Answer{.status = 302, .headers = {{"Location", "/RPC2"}}}}}});
  auto r = Post({}, {.url = s.url("/RPC2")}, "<call/>", "text/xml");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<ok/>");
  auto moved = Post({}, {.url = s.url("/moved")}, "<call/>", "text/xml");
  ASSERT_TRUE(moved) << moved.error().message();
  // A redirect that is not followed counts as an answer, so the 302 arrives as a success with its
  // own status.
  EXPECT_EQ(moved->status, 302);
  auto reqs = s.requests();
  // One request per Post: a third would mean that the Location of "/moved" had been followed.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "<call/>");
  EXPECT_EQ(reqs[0].header("Content-Type"), "text/xml");
  EXPECT_EQ(reqs[0].header("Expect"), "");
}

TEST(FetchTest, DirectRequestsPassTheEnvironmentsProxyBy) {
  // The proxy named here does not exist: a request through it fails.
  HttpStandIn s({{.answers = {Answer{.body = "here"}}}});
  ::setenv("http_proxy", closedBase().c_str(), 1);
  auto viaProxy = Get({}, {.url = "http://radio.invalid/"});
  auto direct = Post({}, {.url = s.url("/"), .direct = true}, "x", "text/plain");
  ::unsetenv("http_proxy");
  // The checks wait until the variable is unset: a failing ASSERT returns from the test at once
  // and would leave the dead proxy in place for later tests in this process.
  EXPECT_FALSE(viaProxy);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->body, "here");
}

TEST(FetchTest, ContextEndsTheRequest) {
  HttpStandIn s({{.answers = {kStall}}});

  // The caller's deadline comes before the request's own limit.
  auto late = Get(Context::WithTimeout(200ms), {.url = s.url("/stall")});
  ASSERT_FALSE(late);
  // 200 ms is less than the default 30 s, so the deadline becomes libcurl's time limit and
  // deadlineBinds turns its time-out into the sentinel.
  EXPECT_TRUE(late.error().is(ErrDeadlineExceeded)) << late.error().message();

  // The request's own limit comes first: the transport's time-out.
  auto slow = Get(Context::WithTimeout(1h), {.url = s.url("/stall"), .timeout = 200ms});
  ASSERT_FALSE(slow);
  // With an hour left, the request's 200 ms stays the limit and deadlineBinds is false, so the
  // error is plain text without a sentinel.
  EXPECT_EQ(slow.error().kind(), nullptr);
  EXPECT_NE(slow.error().message().find("timed out"), std::string::npos) << slow.error().message();

  // A stop request wakes the waiting transfer.
  std::stop_source stop;
  // `seen` is taken before the thread starts and covers the requests made above. Waiting for one
  // more means the stop arrives while this request is held back, not before it was sent.
  std::thread stopper([&, seen = s.count()] {
    awaitRequests(s, seen + 1);
    stop.request_stop();
  });
  auto cancelled = Get({.stop = stop.get_token()}, {.url = s.url("/stall")});
  // Joined before the ASSERT, because an early return would destroy a joinable std::thread, which
  // terminates the program.
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrCanceled)) << cancelled.error().message();

  // An ended context sends nothing.
  auto before = s.count();
  // The stop source stays stopped, so perform() returns before it creates a handle. The deadline
  // one second in the past ends the HEAD at the same stage, and the server's count does not move.
  EXPECT_TRUE(Get({.stop = stop.get_token()}, {.url = s.url("/x")}).error().is(ErrCanceled));
  EXPECT_TRUE(Head(Context::WithTimeout(-1s), {.url = s.url("/x")}).error().is(ErrDeadlineExceeded));
  EXPECT_EQ(s.count(), before);
}

// Many threads at once, each with requests that end every way a transfer
// ends: answered on a connection kept open, cut off, timed out while the
// answer is held back, stopped by the caller. Under the sanitizers a
// connection or a resolver answer handed between two threads' transfers
// shows as a use after free; here every request must still get its own
// answer.
TEST(FetchTest, ConcurrentTransfersEachEndOnTheirOwn) {
  HttpStandIn s({
      {.path = "/ok", .answers = {{.body = std::string(3000, 'k')}}},
      {.path = "/cut", .answers = {{.body = std::string(5000, 'c'), .cutAfter = 100}}},
      {.path = "/slow", .answers = {{.body = "late", .delay = 10s}}},
  });
  const std::string gone = closedBase();
  constexpr int kThreads = 12;
  constexpr int kRounds = 40;
  std::mutex mu;
  std::vector<std::string> wrong;
  // Failures are collected under the mutex and checked once at the end, so a thread carries on
  // with its rounds after a wrong result.
  const auto note = [&](std::string what, const util::Result<Response>& r) {
    std::lock_guard lock(mu);
    wrong.push_back(what + ": " + (r ? r->statusText + " with " + std::to_string(r->body.size()) + " bytes" : r.error().message()));
  };
  {
    // The jthreads join when this block ends. That makes it correct to read `wrong` afterwards
    // without the lock, and keeps the captured locals alive for as long as they are used.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          // Adding the thread number shifts the pattern, so different kinds of request overlap: in
          // round 0, thread 0 fetches "/ok" while thread 3 fetches "/slow". In 40 rounds a thread
          // meets each of the five values 8 times.
          switch ((t + i) % 5) {
            case 0:
            case 1: {
              // By address, and by a name the resolver looks up.
              const std::string url = (t + i) % 5 == 0 ? s.url("/ok") : "http://localhost:" + std::to_string(s.port()) + "/ok";
              auto r = Get(Context::WithTimeout(30s), {.url = url});
              if (!r || r->body.size() != 3000 || r->body[0] != 'k') note("/ok", r);
              break;
            }
            case 2: {
              auto r = Get(Context::WithTimeout(30s), {.url = s.url("/cut")});
              // keepPartialBody is off, so `incomplete` is empty in any success; a body cut after
              // 100 of 5000 bytes must therefore come back as an error.
              if (r && r->incomplete.empty()) note("/cut", r);
              break;
            }
            case 3: {
              // Held back past the request's limit, or stopped while waiting.
              std::stop_source stop;
              // Declared after `stop`, so it is destroyed and joined first; the thread uses `stop`
              // by reference.
              std::jthread stopper;
              // Even rounds are stopped after about 5 ms and odd ones run into the 20 ms limit. A
              // thread reaches this case every fifth round, so the two alternate: thread 0 comes
              // here in rounds 3, 8, 13 and so on.
              if (i % 2 == 0) stopper = std::jthread([&stop] {
                  std::this_thread::sleep_for(5ms);
                  stop.request_stop();
                });
              auto r = Get({.stop = stop.get_token()}, {.url = s.url("/slow"), .timeout = 20ms});
              if (r) note("/slow", r);
              break;
            }
            default: {
              auto r = Head(Context::WithTimeout(30s), {.url = gone + "/x"});
              if (r) note("refused", r);
              break;
            }
          }
        }
      });
    }
  }
  EXPECT_THAT(wrong, ::testing::IsEmpty());
  // The transport is still whole for the next caller.
  auto after = Get(Context::WithTimeout(30s), {.url = s.url("/ok")});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body.size(), 3000u);
}

TEST(FetchTest, BrokenBodies) {
  const std::string body(1000, 'x');
  HttpStandIn s({
      {.path = "/cut", .answers = {{.body = body, .cutAfter = 400}}},
      {.path = "/slow", .answers = {{.body = body, .bodyDelay = 24h}}},
      {.path = "/stall", .answers = {kStall}},
  });
  // Fails unless the caller keeps partial bodies.
  auto cut = Get({}, {.url = s.url("/cut?password=hunter2")});
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message().find("transfer closed"), std::string::npos) << cut.error().message();
  EXPECT_EQ(cut.error().message().find("hunter2"), std::string::npos) << cut.error().message();

  auto kept = Get({}, {.url = s.url("/cut"), .keepPartialBody = true});
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->status, 200);
  // The server closes after 400 of 1000 bytes. The body holds what arrived, while contentLength
  // still gives the advertised 1000, so a caller can see how much is lacking.
  EXPECT_EQ(kept->body, body.substr(0, 400));
  EXPECT_EQ(kept->contentLength, 1000);
  EXPECT_NE(kept->incomplete.find("transfer closed"), std::string::npos) << kept->incomplete;

  // The time limit after the headers: a partial (empty) body.
  auto slow = Get({}, {.url = s.url("/slow"), .timeout = 300ms, .keepPartialBody = true});
  // The headers came with status 200 and only the body is held back, so the time-out counts as a
  // broken body and even zero bytes are an answer.
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(slow->body, "");
  EXPECT_NE(slow->incomplete.find("timed out"), std::string::npos) << slow->incomplete;

  // No headers yet, an exceeded deadline, a cancellation: errors all the same.
  auto none = Get({}, {.url = s.url("/stall"), .timeout = 200ms, .keepPartialBody = true});
  // Without headers headersDone stays false and there is no answer to keep, so the same option
  // does not help here.
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("timed out"), std::string::npos) << none.error().message();
  auto late = Get(Context::WithTimeout(300ms), {.url = s.url("/slow"), .keepPartialBody = true});
  ASSERT_FALSE(late);
  // The 300 ms deadline is the binding limit, and perform() returns the sentinel before it looks
  // at keepPartialBody, although the headers had arrived.
  EXPECT_TRUE(late.error().is(ErrDeadlineExceeded)) << late.error().message();
}

TEST(FetchTest, TransportErrorsNeverQuoteTheQuery) {
  auto refused = Get({}, {.url = closedBase() + "/x?password=hunter2"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("hunter2"), std::string::npos) << refused.error().message();
  // Cutting out the query must still leave a message to show.
  EXPECT_FALSE(refused.error().message().empty());

  // The scheme is not among the allowed "http,https", so libcurl refuses the address without
  // connecting.
  auto bad = Get({}, {.url = "ftp://127.0.0.1/x?password=hunter2"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("hunter2"), std::string::npos) << bad.error().message();
}

TEST(FetchTest, BodyBeyondTheLimitFails) {
  HttpStandIn s({{.answers = {{.body = std::string(1000, 'x')}}}});
  // onBody() compares the size before it appends: 1000 > 999 stops the transfer, while with
  // maxBody 1000 below, 1000 > 1000 is false and the body fits exactly.
  auto r = Get({}, {.url = s.url("/big"), .maxBody = 999});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "response body larger than 999 bytes");
  // Kept partial bodies do not lift the limit.
  auto kept = Get({}, {.url = s.url("/big"), .maxBody = 999, .keepPartialBody = true});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "response body larger than 999 bytes");
  EXPECT_TRUE(Get({}, {.url = s.url("/big"), .maxBody = 1000}));
  // The default limit is 4 MiB; a caller may allow more.
  s.setRoutes({{.answers = {{.body = std::string(kDefaultMaxBody + 1, 'y')}}}});
  // 4 << 20 is 4194304, and the body is one byte longer.
  EXPECT_EQ(Get({}, {.url = s.url("/big")}).error().message(), "response body larger than 4194304 bytes");
  auto more = Get({}, {.url = s.url("/big"), .maxBody = kDefaultMaxBody * 2});
  ASSERT_TRUE(more) << more.error().message();
  EXPECT_EQ(more->body.size(), kDefaultMaxBody + 1);
}

// A TLS listener whose certificate is self-signed: a client that checks
// certificates hangs up during the handshake and never sends its request.
class SelfSignedServer {
 public:
  // Builds the certificate in memory, opens a listener on a free loopback port, and starts the
  // thread last, once the context and socket it uses are ready.
  SelfSignedServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until an hour from now, so the dates give no reason for a refusal and
    // the missing trust is what the client objects to.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This pointer belongs to the certificate: the entry added through it changes the certificate
    // directly, and it must not be freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs its own certificate, which makes it
    // self-signed. Signing comes last because the signature covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to the certificate and key, so these can be released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // The port was left at 0, so the system chose one at bind; getsockname() reads it back for
    // base().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      // One connection is served at most. accept() also fails once the destructor shuts the
      // listener down, which lets the thread end if no client ever came.
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        char buf[512];
        if (SSL_read(ssl, buf, sizeof buf) > 0) received_ = true;
        // A complete, valid answer: a client that accepted the certificate would succeed, and the
        // test would notice.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, reply, sizeof reply - 1);
      }
      SSL_free(ssl);
      ::close(c);
    });
  }
  ~SelfSignedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread uses ctx_, so it must have ended before the context is freed.
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  bool received() const { return received_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  // Written by the server thread and read by the test while that thread may still be running,
  // hence atomic.
  std::atomic<bool> received_{false};
  std::thread thread_;
};

TEST(FetchTest, HttpsRefusesAnUntrustedCertificate) {
  SelfSignedServer s;
  auto r = Get(Context::WithTimeout(20s), {.url = s.base() + "/xml/current/?password=hunter2"});
  ASSERT_FALSE(r);
  // The word comes from perform(), which replaces libcurl's text with the verification result when
  // the certificate was refused.
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("hunter2"), std::string::npos);
  EXPECT_FALSE(s.received());
}

TEST(FetchTest, QueryAndPathEscaping) {
  // std::map sorts the keys, so "agent" comes first whatever the order given. In the password the
  // space becomes "+", so a real "+" must become %2B to stay distinct, and the two UTF-8 bytes of
  // one letter are escaped separately as %C3%A4.
  EXPECT_EQ(EncodeQuery({{"username", "qx1abc"}, {"password", "p&ss w=rd/\xc3\xa4+%"}, {"agent", "VORQLogger-1.3"}}),
            "agent=VORQLogger-1.3&password=p%26ss+w%3Drd%2F%C3%A4%2B%25&username=qx1abc");
  EXPECT_EQ(EncodeQuery({}), "");
  // An empty value keeps its key and the "=".
  EXPECT_EQ(EncodeQuery({{"s", ""}, {"callsign", "W1AW/P"}}), "callsign=W1AW%2FP&s=");
  EXPECT_EQ(EscapePathSegment("QX1ABC/P"), "QX1ABC%2FP");
  // In a path "+" does not stand for a space, so the space becomes %20; "?" and "#" are escaped
  // because they would otherwise end the path.
  EXPECT_EQ(EscapePathSegment("a b?c#d.e_f~g-h"), "a%20b%3Fc%23d.e_f~g-h");
  EXPECT_EQ(EscapePathSegment(".."), "..");
}

}  // namespace
}  // namespace vorq::fetch
