/*
 * Runs the dialer against a real TLS WebSocket server on the loopback address. The fixture writes
 * its test authority to a file and points SSL_CERT_FILE at it before a test body dials, because
 * the dialer loads OpenSSL's default trust paths on each wss dial. The server runs on its own
 * thread with a certificate from whichever authority the test hands it, and records the messages
 * it gets, so a test can check both ends of the link.
 */
#include "teams/ws_dialer.hpp"
#include "teams/beast_ssl.hpp"  // first of Beast's headers

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "test_ca.hpp"

namespace vorq::teams {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using testing::TestCA;

// A wss echo server for one connection at a time.
class EchoServer {
 public:
  // Port 0 lets the system pick a free port, which is read back for url(). Listening starts before
  // the thread does, so a client may dial as soon as the constructor returns and waits in the
  // backlog until serve() accepts it.
  EchoServer(const TestCA& ca, const char* san, bool echo = true) : echo_(echo) {
    auto [cert, key] = ca.leaf(san);
    tls_.use_certificate_chain(asio::buffer(cert));
    tls_.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // Client connections must have ended before this runs: serve() may be blocked in a read, which
  // neither stop_ nor the knock wakes, and the join would wait for it. Tests get this by declaring
  // connections after the server.
  ~EchoServer() {
    // A blocking accept does not wake when the acceptor closes: knock once.
    stop_ = true;
    beast::error_code ec;
    tcp::socket knock(ioc_);
    knock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
    knock.close(ec);
    thread_.join();
    acceptor_.close(ec);
  }
  int port() const { return port_; }
  std::string url(const char* host = "127.0.0.1") const { return fmt::format("wss://{}:{}/v1/ws", host, port_); }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<std::string> received() {
    std::lock_guard l(mu_);
    return got_;
  }

 private:
  // A failed handshake or a lost client throws out of the inner loop and leads back to accept, so
  // one server can be dialled again after a refusal.
  void serve() {
    while (!stop_) {
      tcp::socket s(ioc_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      try {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(s), tls_);
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        ws.accept();
        for (;;) {
          beast::flat_buffer b;
          ws.read(b);
          auto text = beast::buffers_to_string(b.data());
          {
            std::lock_guard l(mu_);
            got_.push_back(text);
          }
          // Tested before echo_, so "big" is answered even by a silent server. The reply is
          // 1048577 bytes, one more than the dialer takes.
          if (text == "big") {
            ws.write(asio::buffer(std::string(kMaxReadBytes + 1, 'x')));
          } else if (echo_) {
            ws.write(asio::buffer(text));
          }
        }
      } catch (const std::exception&) {
        // the client went away or refused the certificate
      }
    }
  }

  bool echo_;
  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  // Declared after ioc_, which it is built on and must not outlive.
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> got_;
  std::thread thread_;
};

class WebSocketDialerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    caFile_ = std::filesystem::temp_directory_path() / fmt::format("teams-ca-{}.pem", ::getpid());
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // dial reads it.
    std::ofstream(caFile_) << ca_.certPEM();
    setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(caFile_);
  }
  // Each call starts a new 20 seconds, which turns a hang into a failure.
  static Context limit() { return Context::WithTimeout(std::chrono::seconds(20)); }

  TestCA ca_;
  std::filesystem::path caFile_;
};

TEST_F(WebSocketDialerTest, TrustedRelayEchoesAndConcurrentWritesArriveWhole) {
  EchoServer server(ca_, "IP:127.0.0.1,DNS:localhost");
  // The two hosts take different paths in Dial: an address is checked against the certificate's IP
  // entries, a name is also sent for SNI and checked against the DNS entries.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto conn = WebSocketDialer().Dial(limit(), server.url(host));
    ASSERT_TRUE(conn) << host << ": " << conn.error().message();
    const std::string a(3000, 'a'), b(3000, 'b');
    std::thread other([&] { EXPECT_TRUE((*conn)->WriteFrame(limit(), a)); });
    EXPECT_TRUE((*conn)->WriteFrame(limit(), b));
    other.join();
    // The two writes race for the connection's write lock, so either may arrive first. The set
    // ignores order, while a frame mixed from both would equal neither string.
    std::multiset<std::string> echoed;
    for (int i = 0; i < 2; ++i) {
      auto f = (*conn)->ReadFrame(limit());
      ASSERT_TRUE(f) << f.error().message();
      echoed.insert(*f);
    }
    EXPECT_EQ(echoed, (std::multiset<std::string>{a, b}));
    EXPECT_TRUE((*conn)->Close());
  }
}

TEST_F(WebSocketDialerTest, UntrustedOrMisnamedCertificateIsRefused) {
  TestCA other;
  EchoServer foreign(other, "IP:127.0.0.1,DNS:localhost");
  auto conn = WebSocketDialer().Dial(limit(), foreign.url());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), fmt::format("teams: dial 127.0.0.1:{}: the relay's certificate was refused: "
                                                "certificate signature failure", foreign.port()))
      << "both authorities are named alike; the trusted one did not sign";
  // The TLS handshake comes before the WebSocket one, so a refused relay gets no message.
  EXPECT_TRUE(foreign.received().empty());

  // Signed by the trusted authority, so the chain passes and the name check alone fails.
  EchoServer misnamed(ca_, "DNS:relay.example.org,IP:10.1.2.3");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto c = WebSocketDialer().Dial(limit(), misnamed.url(host));
    ASSERT_FALSE(c) << host;
    EXPECT_EQ(c.error().message(), fmt::format("teams: dial {}:{}: the relay's certificate was refused: "
                                               "{} mismatch", host, misnamed.port(),
                                               host == std::string_view("localhost") ? "hostname" : "IP address"));
  }
  EXPECT_TRUE(misnamed.received().empty());
}

TEST_F(WebSocketDialerTest, CloseFreesBlockedReadAndOversizedMessageFails) {
  EchoServer server(ca_, "IP:127.0.0.1", /*echo=*/false);
  auto conn = WebSocketDialer().Dial(limit(), server.url());
  ASSERT_TRUE(conn) << conn.error().message();
  std::atomic<bool> failed{false};
  // The read gets no limit(), so its end has to come from Close and not from a deadline.
  std::thread reader([&] { failed = !(*conn)->ReadFrame(Context{}); });
  // The read is under way (or not yet started); either way Close must end it.
  EXPECT_TRUE((*conn)->Close());
  reader.join();
  EXPECT_TRUE(failed);

  // The server handles one connection at a time, so this dial can complete because Close ended the
  // first.
  auto big = WebSocketDialer().Dial(limit(), server.url());
  ASSERT_TRUE(big) << big.error().message();
  ASSERT_TRUE((*big)->WriteFrame(limit(), "big"));
  auto f = (*big)->ReadFrame(limit());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "teams: relay message over 1048576 bytes; connection closed");
  // The read loop posts the break to the strand before it publishes its error, so this later write
  // finds the socket already closed.
  EXPECT_FALSE((*big)->WriteFrame(limit(), "after")) << "the connection ends";
}

}  // namespace
}  // namespace vorq::teams
