#include "radio/flrig_backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "http_standin.hpp"
#include "util/fmt_text.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
using vorq::testing::Answer;
using vorq::testing::HttpStandIn;

// Cuts the default limit of 2000 ms to 500 ms, which is the time the late-answer case has to wait
// out.
constexpr FlrigOptions kQuick{.callLimit = 500ms};

// An absent error reads as empty text, so one comparison covers both success and the exact
// failure.
std::string ErrorText(const std::optional<util::Error>& e) { return e ? e->message() : ""; }

// The line breaks and the tab lie outside <value>, so they must not show up in the extracted text.
std::string ValueAnswer(std::string_view value) {
  return fmt::format(
      "<?xml version=\"1.0\"?>\n<methodResponse><params><param>\n\t<value>{}</value>\n</param></params></methodResponse>",
      value);
}

// The tests expect this whole text inside the error; it has no blanks at its ends that trimming
// would remove.
const std::string kFault =
    "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name><value><i4>1</i4>"
    "</value></member></struct></value></fault></methodResponse>";

// flrig at the stand-in's port: the first answer serves the probe of Connect.
std::unique_ptr<FlrigBackend> Connected(HttpStandIn& flrig) {
  // EXPECT_TRUE records a failed connect without leaving the function, so the caller gets a
  // backend either way. The ASSERT form only works in functions that return nothing.
  auto b = std::make_unique<FlrigBackend>("127.0.0.1", flrig.port(), kQuick);
  EXPECT_TRUE(b->Connect());
  return b;
}

TEST(FlrigBackend, ReadAnswers) {
  struct Case {
    const char* name;
    Answer answer;
    std::int64_t hz;
    const char* traffic;
    std::string error;
  };
  // The first four rows give a number. "VFO A" is extracted but is no number, so it still shows in
  // the traffic; the later rows fail before a value exists and leave the method name alone. The
  // unclosed <br> makes its page fail as XML, whereas the other page parses and merely has no
  // <value>; both end in the same text.
  for (const Case& c : std::vector<Case>{
           {"double", {.body = ValueAnswer("<double>14060000.000000</double>")}, 14060000,
            "rig.get_vfo → 14060000.000000", ""},
           {"bare number", {.body = ValueAnswer(" 14060000 ")}, 14060000, "rig.get_vfo → 14060000", ""},
           {"string", {.body = ValueAnswer("<string>7030000</string>")}, 7030000, "rig.get_vfo → 7030000", ""},
           {"i4", {.body = ValueAnswer("<i4>3550000</i4>")}, 3550000, "rig.get_vfo → 3550000", ""},
           {"not a number", {.body = ValueAnswer("<string>VFO A</string>")}, 0, "rig.get_vfo → VFO A",
            "flrig invalid frequency \"VFO A\": not a decimal integer within the 64-bit range"},
           {"another type", {.body = ValueAnswer("<boolean>1</boolean>")}, 0, "rig.get_vfo",
            "flrig parse: unexpected XML-RPC value type <boolean>"},
           {"fault", {.body = kFault}, 0, "rig.get_vfo", "flrig parse: XML-RPC fault: " + kFault},
           {"HTML page", {.body = "<html><body><h1>flrig</h1></body></html>"}, 0, "rig.get_vfo",
            "flrig parse: no <value> in response"},
           {"broken HTML page", {.body = "<html><body>hello<br></body>"}, 0, "rig.get_vfo",
            "flrig parse: no <value> in response"},
           {"value never closed", {.body = "<methodResponse><value><double>1"}, 0, "rig.get_vfo",
            "flrig parse: no </value> in response"},
           {"server error", {.status = 500, .body = " busy \n"}, 0, "rig.get_vfo", "flrig HTTP 500: busy"},
       }) {
    SCOPED_TRACE(c.name);
    HttpStandIn flrig({{.method = "POST", .answers = {{.body = ValueAnswer("1")}, c.answer}}});
    auto b = Connected(flrig);
    BackendRead r = b->ReadFrequency();
    EXPECT_EQ(r.hz, c.hz);
    EXPECT_EQ(r.traffic, c.traffic);
    EXPECT_EQ(ErrorText(r.error), c.error);
    auto req = flrig.requests().back();
    // The backend's address has no path, which HTTP sends as "/".
    EXPECT_EQ(req.target, "/");
    EXPECT_EQ(req.header("Content-Type"), "text/xml");
    EXPECT_EQ(req.body,
              "<?xml version=\"1.0\"?><methodCall><methodName>rig.get_vfo</methodName><params></params></methodCall>");
  }
}

TEST(FlrigBackend, SetAnswers) {
  // In order: the probe, a success without any <value>, a fault and an HTTP error.
  HttpStandIn flrig({{.method = "POST",
                      .answers = {{.body = ValueAnswer("1")},
                                  {.body = "<?xml version=\"1.0\"?><methodResponse><params/></methodResponse>"},
                                  {.body = kFault},
                                  {.status = 503, .body = "later"}}}});
  auto b = Connected(flrig);
  BackendWrite ok = b->WriteFrequency(7030000);
  EXPECT_EQ(ok.traffic, "rig.set_vfo 7030000 → OK");
  EXPECT_EQ(ErrorText(ok.error), "");
  // Checked before the next write, while this request is still the last one.
  EXPECT_EQ(flrig.requests().back().body,
            "<?xml version=\"1.0\"?><methodCall><methodName>rig.set_vfo</methodName><params><param><value><double>"
            "7030000</double></value></param></params></methodCall>");
  BackendWrite fault = b->WriteFrequency(7030000);
  // A failed write still reports what it sent, but without the " → OK" ending.
  EXPECT_EQ(fault.traffic, "rig.set_vfo 7030000");
  EXPECT_EQ(ErrorText(fault.error), "flrig fault: " + kFault);
  BackendWrite busy = b->WriteFrequency(7030000);
  EXPECT_EQ(busy.traffic, "rig.set_vfo 7030000");
  EXPECT_EQ(ErrorText(busy.error), "flrig HTTP 503: later");
}

TEST(FlrigBackend, ConnectFailures) {
  {
    // Nothing listens at the port.
    std::uint16_t port;
    {
      HttpStandIn gone;
      port = gone.port();
    }
    FlrigBackend b("127.0.0.1", port, kQuick);
    auto st = b.Connect();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("flrig connect: flrig request failed: ")) << st.error().message();
    EXPECT_TRUE(st.error().message().ends_with("connection refused")) << st.error().message();
    // The failed probe took the connected flag down again, so both calls end before any request is
    // made.
    EXPECT_EQ(ErrorText(b.ReadFrequency().error), "flrig not connected");
    EXPECT_EQ(ErrorText(b.WriteFrequency(7030000).error), "flrig not connected");
  }
  {
    // An answer later than the limit.
    HttpStandIn flrig({{.method = "POST", .answers = {{.body = ValueAnswer("1"), .delay = 24h}}}});
    FlrigBackend b("127.0.0.1", flrig.port(), kQuick);
    auto started = std::chrono::steady_clock::now();
    auto st = b.Connect();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("flrig connect: flrig request failed: ")) << st.error().message();
    EXPECT_NE(st.error().message().find("timed out"), std::string::npos) << st.error().message();
    // A loose bound: far above the 500 ms limit to allow for a slow machine, yet far below the
    // 24-hour delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    flrig.endDelays();
  }
}

TEST(FlrigBackend, HostsAreBracketedOrRefused) {
  // The constructor builds the address, so these checks need no server.
  EXPECT_EQ(FlrigBackend("192.168.1.20", 12345).url(), "http://192.168.1.20:12345");
  EXPECT_EQ(FlrigBackend("fe80::1", 12345).url(), "http://[fe80::1]:12345");
  EXPECT_EQ(FlrigBackend("[::1]", 12345).url(), "http://[::1]:12345");
  // Name shows the host as it was given, without the brackets that url() adds.
  EXPECT_EQ(FlrigBackend("fe80::1", 12345).Name(), "flrig (fe80::1:12345)");

  // A host that would make the address name another server or path is
  // refused before anything is sent.
  HttpStandIn flrig({{.method = "POST", .answers = {{.body = ValueAnswer("1")}}}});
  // Each entry holds one of the refused characters, the last one a tab.
  for (std::string host : {"127.0.0.1/x", "evil?", "evil#", "user@127.0.0.1", "127.0.0.1 x", "a\tb"}) {
    SCOPED_TRACE(host);
    FlrigBackend b(host, flrig.port(), kQuick);
    auto st = b.Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "flrig connect: invalid flrig host " + util::Quote(host) +
                  ": a host may not hold \"/\", \"?\", \"#\", \"@\" or blanks");
  }
  // Zero requests also means that the one prepared answer is still there for the probe of the
  // connect below.
  EXPECT_EQ(flrig.count(), 0u);
  FlrigBackend ok("127.0.0.1", flrig.port(), kQuick);
  EXPECT_TRUE(ok.Connect());
  EXPECT_TRUE(ok.Close());
  EXPECT_EQ(ErrorText(ok.ReadFrequency().error), "flrig not connected");
}

}  // namespace
}  // namespace vorq::radio
