#include "fetch/fetch.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <thread>

#include "fetch/stand_in_testing.hpp"

namespace vorq::fetch {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;

// Waits (without a time limit of its own: ctest's guards the run) until the
// server has received `n` requests.
void awaitRequests(const StandIn& s, size_t n) {
  while (s.requests().size() < n) std::this_thread::sleep_for(5ms);
}

TEST(FetchTest, AnswersAnyStatusWithItsTextAndBody) {
  StandIn s([](const StandIn::Request& r) -> StandIn::Reply {
    if (r.target == "/ok") return {200, "OK", "hello"};
    if (r.target == "/down") return {500, "", "oops"};  // no reason phrase: the standard one is used
    if (r.target == "/odd") return {299, "Fine Anyway", ""};
    if (r.target == "/moved") return {302, "Found", "", "Location: /ok\r\n"};
    return {404, "Not Found", ""};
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
    auto r = Get({}, {.url = s.base() + c.path});
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->statusText, c.text) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST(FetchTest, SendsUserAgentAndHeadersOnlyWhenGiven) {
  StandIn s([](const StandIn::Request&) { return StandIn::Reply{}; });
  ASSERT_TRUE(Get({}, {.url = s.base() + "/a", .headers = {{"X-Test", "1"}}, .userAgent = "VORQLogger/1.2"}));
  ASSERT_TRUE(Get({}, {.url = s.base() + "/b"}));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].headers.find("User-Agent: VORQLogger/1.2\r\n"), std::string::npos) << reqs[0].headers;
  EXPECT_NE(reqs[0].headers.find("X-Test: 1\r\n"), std::string::npos);
  EXPECT_EQ(reqs[1].headers.find("User-Agent"), std::string::npos) << reqs[1].headers;
}

TEST(FetchTest, ContextEndsTheRequest) {
  StandIn s([](const StandIn::Request&) { return StandIn::Reply{.stall = true}; });

  // The caller's deadline comes before the request's own limit.
  auto late = Get(Context::WithTimeout(200ms), {.url = s.base() + "/stall"});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrDeadlineExceeded)) << late.error().message();

  // The request's own limit comes first: the transport's time-out.
  auto slow = Get(Context::WithTimeout(1h), {.url = s.base() + "/stall", .timeout = 200ms});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), nullptr);
  EXPECT_NE(slow.error().message().find("timed out"), std::string::npos) << slow.error().message();

  // A stop request wakes the waiting transfer.
  std::stop_source stop;
  std::thread stopper([&, seen = s.requests().size()] {
    awaitRequests(s, seen + 1);
    stop.request_stop();
  });
  auto cancelled = Get({.stop = stop.get_token()}, {.url = s.base() + "/stall"});
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrCanceled)) << cancelled.error().message();

  // An ended context sends nothing.
  auto before = s.requests().size();
  EXPECT_TRUE(Get({.stop = stop.get_token()}, {.url = s.base() + "/x"}).error().is(ErrCanceled));
  EXPECT_TRUE(Get(Context::WithTimeout(-1s), {.url = s.base() + "/x"}).error().is(ErrDeadlineExceeded));
  EXPECT_EQ(s.requests().size(), before);
}

TEST(FetchTest, TransportErrorsNeverQuoteTheQuery) {
  int port;
  {
    StandIn gone([](const StandIn::Request&) { return StandIn::Reply{}; });
    port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
  }
  auto refused = Get({}, {.url = "http://127.0.0.1:" + std::to_string(port) + "/x?password=hunter2"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("hunter2"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(refused.error().message().empty());

  auto bad = Get({}, {.url = "ftp://127.0.0.1/x?password=hunter2"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("hunter2"), std::string::npos) << bad.error().message();
}

TEST(FetchTest, BodyBeyondTheLimitFails) {
  StandIn s([](const StandIn::Request&) { return StandIn::Reply{.body = std::string(1000, 'x')}; });
  auto r = Get({}, {.url = s.base() + "/big", .maxBody = 999});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "response body larger than 999 bytes");
  EXPECT_TRUE(Get({}, {.url = s.base() + "/big", .maxBody = 1000}));
}

// A TLS listener whose certificate is self-signed: a client that checks
// certificates hangs up during the handshake and never sends its request.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    fd_ = testing::ListenLoopback(port_);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        char buf[512];
        if (SSL_read(ssl, buf, sizeof buf) > 0) received_ = true;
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
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  bool received() const { return received_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> received_{false};
  std::thread thread_;
};

TEST(FetchTest, HttpsRefusesAnUntrustedCertificate) {
  SelfSignedServer s;
  auto r = Get(Context::WithTimeout(20s), {.url = s.base() + "/xml/current/?password=hunter2"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("hunter2"), std::string::npos);
  EXPECT_FALSE(s.received());
}

TEST(FetchTest, QueryAndPathEscaping) {
  EXPECT_EQ(EncodeQuery({{"username", "qx1abc"}, {"password", "p&ss w=rd/\xc3\xa4+%"}, {"agent", "VORQLogger-1.3"}}),
            "agent=VORQLogger-1.3&password=p%26ss+w%3Drd%2F%C3%A4%2B%25&username=qx1abc");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"s", ""}, {"callsign", "W1AW/P"}}), "callsign=W1AW%2FP&s=");
  EXPECT_EQ(EscapePathSegment("QX1ABC/P"), "QX1ABC%2FP");
  EXPECT_EQ(EscapePathSegment("a b?c#d.e_f~g-h"), "a%20b%3Fc%23d.e_f~g-h");
  EXPECT_EQ(EscapePathSegment(".."), "..");
}

}  // namespace
}  // namespace vorq::fetch
