/*
 * Checks the telnet filter on fixed chunks and the transport against a scripted peer on the
 * loopback address. The peer's script runs beside the test and passes what it received back
 * through promises, so each check waits for its data instead of guessing a delay. The failure
 * tests use a peer that hangs up and a port nobody listens on any more. The last one closes the
 * transport under a blocked read.
 */
#include "radio/tcp_transport.hpp"

#include <gtest/gtest.h>

#include <future>

#include "radio/testing.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using testing::Hex;
using testing::TcpPeer;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Reads what the peer receives until `want` bytes are there or 10 s pass.
Bytes Receive(int fd, std::size_t want) {
  Bytes got;
  std::uint8_t buf[256];
  // At most 500 rounds with a 20 ms poll each, which gives the 10 s. If too little arrives, the
  // short result is returned and the caller's comparison fails.
  for (int i = 0; i < 500 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// MSG_NOSIGNAL makes sending to a closed connection a failed check instead of a signal that ends
// the test program.
void Send(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }

TEST(Telnet, FilterChunks) {
  struct Case {
    const char* name;
    Bytes chunk;
    // Compared as C text, so the expected text cannot hold a zero byte. The escaped 255 case is
    // written as two literals because a "b" right after \xff would be read as part of the hex
    // number.
    const char* plain;
    std::vector<const char*> replies;
  };
  auto bytes = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  for (const Case& c : std::vector<Case>{
           {"WILL ECHO in text", bytes({ToBytes("abc"), Hex("FF FB 01"), ToBytes("def")}), "abcdef", {"FF FD 01"}},
           {"WILL other", Hex("FF FB 18"), "", {"FF FE 18"}},
           {"DO SUPPRESS-GO-AHEAD", Hex("FF FD 03"), "", {"FF FB 03"}},
           {"DO terminal type", Hex("FF FD 18"), "", {"FF FC 18"}},
           {"WONT and DONT need no answer", Hex("FF FC 01 FF FE 03"), "", {}},
           {"escaped 255", bytes({ToBytes("a"), Hex("FF FF"), ToBytes("b")}), "a\xff" "b", {}},
           {"subnegotiation dropped", bytes({ToBytes("x"), Hex("FF FA 18 01 FF F0"), ToBytes("y")}), "xy", {}},
           {"unfinished subnegotiation drops the rest", bytes({ToBytes("x"), Hex("FF FA 18 01"), ToBytes("yz")}), "x",
            {}},
           {"two-byte command", bytes({Hex("FF F1"), ToBytes("ok")}), "ok", {}},
           {"lone IAC at the end", bytes({ToBytes("ok"), Hex("FF")}), "ok", {}},
           {"option byte missing", bytes({ToBytes("ok"), Hex("FF FD")}), "ok", {}},
       }) {
    TelnetChunk out = FilterTelnet(c.chunk);
    EXPECT_EQ(Str(out.plain), c.plain) << c.name;
    // Turned into hex text so that a failure prints readable bytes; comparing whole lists also
    // checks the order and that no extra reply is made.
    std::vector<std::string> replies;
    for (const auto& r : out.replies) replies.push_back(HexText(r));
    EXPECT_EQ(replies, std::vector<std::string>(c.replies.begin(), c.replies.end())) << c.name;
  }
}

TEST(TCPTransport, Addresses) {
  // An IPv6 address needs brackets, or its colons would run into the one before the port.
  EXPECT_EQ(JoinHostPort("fe80::1", 9200), "[fe80::1]:9200");
  EXPECT_EQ(JoinHostPort("192.168.1.20", 9200), "192.168.1.20:9200");
  EXPECT_EQ(JoinHostPort("k4.local", 9201), "k4.local:9201");
}

TEST(TCPTransport, GreetingLinesAndDeadlines) {
  // One promise for each exchange: the option answers, the line written by the test, and the
  // signal that lets the peer finish.
  std::promise<Bytes> answers;
  std::promise<Bytes> written;
  std::promise<void> finished;
  TcpPeer peer([&](int fd, const std::atomic<bool>&) {
    Bytes hello = ToBytes("abc");
    for (auto b : Hex("FF FB 01")) hello.push_back(b);
    for (auto b : ToBytes("def")) hello.push_back(b);
    for (auto b : Hex("FF FD 18 FF FC 01")) hello.push_back(b);
    Send(fd, hello);
    // Six bytes are two answers of three: DO for the offered option 1 and WONT for the requested
    // 18. The closing FF FC 01 asks for none.
    answers.set_value(Receive(fd, 6));
    // Waits for "FA;" and its CR LF, 5 bytes, which also shows that the transport added the line
    // end.
    written.set_value(Receive(fd, 5));
    Send(fd, ToBytes("FA00014060000;\r\n"));
    std::this_thread::sleep_for(50ms);
    Send(fd, ToBytes("\r\n"));
    // Keeps the connection open to the end, so that the late reads below meet the deadline and not
    // an EOF.
    finished.get_future().wait();
  });
  TCPTransport t("127.0.0.1", peer.port());
  ASSERT_TRUE(t.Open());
  // The text on both sides of the option request is joined, with the command bytes gone.
  EXPECT_EQ(t.Banner(), "abcdef");
  EXPECT_EQ(HexText(answers.get_future().get()), "FF FD 01 FF FC 18");

  auto n = t.Write(ToBytes("FA;"));
  ASSERT_TRUE(n);
  // Three, although five bytes went out: the line end is not counted.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(Str(written.get_future().get()), "FA;\r\n");

  ASSERT_TRUE(t.SetReadTimeout(5s));
  std::uint8_t buf[64];
  auto r = t.Read(buf);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *r), "FA00014060000;");
  auto crlf = t.Read(buf);
  ASSERT_TRUE(crlf);
  EXPECT_EQ(*crlf, 0u);  // only line ends: nothing, and no error

  // The deadline is absolute: once passed, every read fails at once.
  ASSERT_TRUE(t.SetReadTimeout(30ms));
  // The second pass shows that a failed read does not renew the deadline.
  for (int i = 0; i < 2; ++i) {
    auto late = t.Read(buf);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(kTimeout));
    EXPECT_EQ(late.error().message(), "read tcp 127.0.0.1:" + std::to_string(peer.port()) + ": i/o timeout");
  }
  finished.set_value();
  ASSERT_TRUE(t.Close());
  // Closing twice must succeed, as the destructor closes once more in any case.
  ASSERT_TRUE(t.Close());
  EXPECT_EQ(t.Read(buf).error().message(), "connection closed");
  EXPECT_EQ(t.Write(buf).error().message(), "connection closed");
  EXPECT_EQ(t.SetReadTimeout(1s).error().message(), "connection closed");
}

TEST(TCPTransport, OpenFailures) {
  {
    TcpPeer hangUp([](int, const std::atomic<bool>&) {});  // closes at once
    TCPTransport t("127.0.0.1", hangUp.port());
    auto st = t.Open();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "telnet negotiation: EOF");
    // The failed open must also have let go of its connection, so a read finds none.
    std::uint8_t buf[4];
    EXPECT_EQ(t.Read(buf).error().message(), "connection closed");
  }
  int port = 0;
  {
    // Used only to obtain a port number; the peer is gone at the end of this block, so the dial
    // below is refused.
    TcpPeer gone([](int, const std::atomic<bool>&) {});
    port = gone.port();
  }
  TCPTransport refused("127.0.0.1", port);
  auto st = refused.Open();
  ASSERT_FALSE(st);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(st.error().message(), "connect TCP " + addr + ": dial tcp " + addr + ": connect: connection refused");
}

TEST(TCPTransport, CloseEndsAReadInProgress) {
  std::promise<void> done;
  TcpPeer quiet([&](int, const std::atomic<bool>& stop) {
    while (!stop) std::this_thread::sleep_for(10ms);
  });
  TCPTransport t("127.0.0.1", quiet.port());
  // The peer sends nothing, so this waits out the greeting time and still succeeds.
  ASSERT_TRUE(t.Open());
  // Far longer than the 10 s wait below, so only Close can end the read in time.
  ASSERT_TRUE(t.SetReadTimeout(60s));
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[8];
    return t.Read(buf);
  });
  // Gives the reader time to block, so that Close meets a read in progress.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(t.Close());
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  // The interrupted read must return an error and not an empty success.
  EXPECT_FALSE(reader.get());
}

}  // namespace
}  // namespace vorq::radio
