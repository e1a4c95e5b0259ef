/*
 * Fixes the validation rules at their edges. Tables of inputs drive each single-field rule first;
 * then ValidateQSOFull is run on a minimal valid contact and on copies of it with a small edit,
 * checking the edited field's verdict and the overall flag. One test also pins the JSON text of
 * the result and the decoding of a request. Dates are judged against a fixed instant, so the
 * outcome does not depend on the day the tests run.
 */
#include "util/validate.hpp"

#include <gtest/gtest.h>

namespace vorq::util {
namespace {

using namespace std::chrono;

// 2026-03-10 15:30 UTC.
const system_clock::time_point kNow = sys_days{2026y / March / 10} + 15h + 30min;

// The least that passes: call, date, begin time and band. The other fields stay empty, which their
// rules accept, so a failure in a case built on this comes from that case's edit.
ValidateQSOInput Minimal() {
  ValidateQSOInput in;
  in.call = "QX1VQR";
  in.date = "2026-03-10";
  in.timeOn = "1403";
  in.band = "20m";
  return in;
}

TEST(ValidateTest, Dates) {
  // With now at 15:30 on March 10 the limit is 15:30 on March 11: midnight of the 11th is before
  // it, midnight of the 12th after. The February dates check the leap year, and 20261301 has a
  // month 13.
  const std::pair<const char*, bool> cases[] = {
      {"2026-03-10", true}, {"20260310", true},    {"2026-03-11", true},  {"2026-03-12", false},
      {"2025-02-30", false}, {"2024-02-29", true}, {"2025-02-29", false}, {"", false},
      {"2026-3-10", false}, {"2026/03/10", false}, {"1999-12-31", true},  {"20261301", false},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ValidDateAt(in, kNow), want) << in;
  // Tomorrow stays valid up to the last instant of today.
  EXPECT_TRUE(ValidDateAt("2026-03-11", sys_days{2026y / March / 10}));
  // One second earlier the limit is 23:59:59 on March 10, just short of the 11th.
  EXPECT_FALSE(ValidDateAt("2026-03-11", sys_days{2026y / March / 10} - 1s));
}

TEST(ValidateTest, Times) {
  // 14:03 is 14 * 3600 + 3 * 60 = 50580. "2400" and "1460" have the right shape but are out of
  // range, so they still convert, to 86400 and 54000, while ValidTime refuses them; a wrong shape
  // gives -1.
  const std::tuple<const char*, bool, int> cases[] = {
      {"1403", true, 50580},     {"14:03", true, 50580},  {"140359", true, 50639}, {"14:03:59Z", true, 50639},
      {"0000", true, 0},         {"2359z", true, 86340},  {"2400", false, 86400},  {"1460", false, 54000},
      {"143", false, -1},        {"", false, -1},         {"14:0a", false, -1},    {"1403ZZ", false, -1},
      {"14035", false, -1},
  };
  for (auto [in, valid, secs] : cases) {
    EXPECT_EQ(ValidTime(in), valid) << in;
    EXPECT_EQ(parseTimeToSeconds(in), secs) << in;
  }
}

// This parser is stricter in form than ValidTime: it wants the colon, so "1403" fails, and two
// digits of seconds, so "14:03:5" fails. A single-digit hour is allowed: 9:05 is 32400 + 300 =
// 32700.
TEST(ValidateTest, ParseTimeWithSeconds) {
  EXPECT_EQ(parseTimeWithSeconds("14:03:59").value(), seconds{50639});
  EXPECT_EQ(parseTimeWithSeconds("9:05").value(), seconds{32700});
  for (const char* bad : {"24:00:00", "14:60", "1403", "14:03:5", "", "14:03:59:00"}) {
    EXPECT_FALSE(parseTimeWithSeconds(bad).has_value()) << bad;
  }
}

TEST(ValidateTest, Power) {
  // "-1" parses here, because the sign is a matter for the range check in ValidatePower.
  // Exponents, a bare trailing point and a doubled W are refused.
  const std::tuple<const char*, bool, double> parse[] = {
      {"5", true, 5},   {".5w", true, 0.5}, {" 100 W ", true, 100}, {"-1", true, -1},
      {"0.5W", true, 0.5}, {"five", false, 0}, {"5.", false, 0},    {"5WW", false, 0}, {"1e3", false, 0},
  };
  for (auto [in, ok, watts] : parse) {
    auto [gotOk, gotWatts] = ParsePowerLenient(in);
    EXPECT_EQ(gotOk, ok) << in;
    // Exact comparison of doubles works because the values in the table, 0.5 included, have exact
    // binary forms.
    EXPECT_EQ(gotWatts, watts) << in;
  }
  const std::string numberMsg = "Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)";
  const std::string rangeMsg = "Power must be between 0 and 2000 watts";
  // Both ends of the range, 0 and 2000, belong to it; 2000.1 shows that the limit is compared
  // before any rounding.
  const std::pair<const char*, std::string> verdicts[] = {
      {"", ""}, {"2000", ""}, {"0", ""}, {"2000.1", rangeMsg}, {"-1", rangeMsg}, {"five", numberMsg},
  };
  for (const auto& [in, want] : verdicts) EXPECT_EQ(ValidatePower(in), want) << in;
}

TEST(ValidateTest, GridRSTAndDXCC) {
  for (const char* ok : {"", "FN31pr", "fn31", "RR99XX", " FN31 "}) EXPECT_TRUE(ValidGrid(ok)) << ok;
  // S lies past R, the last letter allowed in the first pair, and Y past X in the last pair; the
  // others have an incomplete or overlong tail.
  for (const char* bad : {"FN3", "SN31", "FN31p", "FN31PY5", "FN31YA"}) EXPECT_FALSE(ValidGrid(bad)) << bad;
  for (const char* ok : {"", "599", "59", "339", "11"}) EXPECT_TRUE(ValidRST(ok)) << ok;
  // "509" has a zero, which no position allows, and "60" starts above 5.
  for (const char* bad : {"509", "60", "5999", "5", "5a9"}) EXPECT_FALSE(ValidRST(bad)) << bad;
  for (const char* ok : {"", "0", "291", "522"}) EXPECT_TRUE(ValidDXCC(ok)) << ok;
  // The last one is all digits but too large for a 64-bit integer, so only the final parse in
  // ValidDXCC refuses it.
  for (const char* bad : {"007", "+5", "-1", "1.0", "99999999999999999999"}) EXPECT_FALSE(ValidDXCC(bad)) << bad;
}

TEST(ValidateTest, FullMinimalContactIsValidAndHasEveryKey) {
  const FullValidationResult r = ValidateQSOFull(kNow, Minimal());
  EXPECT_TRUE(r.valid);
  // Together with the 13 names looked up below, this count shows that no other key is present.
  EXPECT_EQ(r.fields.size(), 13u);
  for (const char* key : {"call", "date", "timeOn", "timeOff", "freq", "band", "txPower", "rxPower", "grid",
                          "rstSent", "rstRcvd", "vorq", "dxcc"}) {
    ASSERT_TRUE(r.fields.contains(key)) << key;
    // A default FieldResult is valid with no texts, so equality also proves that no message or
    // band was left on an accepted field.
    EXPECT_EQ(r.fields.at(key), FieldResult{}) << key;
  }
}

TEST(ValidateTest, JSONFormLeavesOutEmptyMessageAndBand) {
  ValidateQSOInput in = Minimal();
  // 14025 is read as kHz and falls in 20m. The frequency itself is therefore valid and carries its
  // band, while the 40m entered is the field that fails.
  in.freq = "14025";
  in.band = "40m";
  const std::string json = json::write(ValidateQSOFull(kNow, in));
  // The expected text depends on the member order valid, message, band and on output without
  // spaces.
  EXPECT_NE(json.find(R"("band":{"valid":false,"message":"Band does not match frequency"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("freq":{"valid":true,"band":"20m"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("call":{"valid":true})"), std::string::npos) << json;
  EXPECT_TRUE(json.starts_with(R"({"valid":false,"fields":{)")) << json;

  // The request decodes by its JSON keys.
  auto decoded = json::read<ValidateQSOInput>(R"({"call":"QX1VQR","timeOn":"1403","rstSent":"599"})");
  // The request holds three of the thirteen keys, so decoding must accept the absence of the
  // others.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->call, "QX1VQR");
  EXPECT_EQ(decoded->timeOn, "1403");
  EXPECT_EQ(decoded->rstSent, "599");
}

TEST(ValidateTest, FullVerdicts) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(ValidateQSOInput&);
    const char* key;
    FieldResult want;
  };
  // The end-time cases surround the 12-hour rule: 14:00 to 13:59 is a mistake, while 1400 to 0200
  // is a gap of exactly 43200 seconds, which is no longer below the limit and passes. The
  // frequency cases show that 14.025 and 14025 name the same band, and that an unreadable
  // frequency leaves the band uncompared.
  const Case cases[] = {
      {"no call", [](ValidateQSOInput& in) { in.call = "  "; }, "call", {false, "Call sign is required", ""}},
      {"bad date", [](ValidateQSOInput& in) { in.date = "2025-02-30"; }, "date", {false, "Invalid date", ""}},
      {"day after tomorrow", [](ValidateQSOInput& in) { in.date = "2026-03-12"; }, "date", {false, "Invalid date", ""}},
      {"bad begin", [](ValidateQSOInput& in) { in.timeOn = "2400"; }, "timeOn", {false, "Invalid begin time", ""}},
      {"bad end", [](ValidateQSOInput& in) { in.timeOff = "1460"; }, "timeOff", {false, "Invalid end time", ""}},
      {"end before begin", [](ValidateQSOInput& in) { in.timeOn = "14:00"; in.timeOff = "13:59"; }, "timeOff",
       {false, "End time is before begin time", ""}},
      {"end past midnight", [](ValidateQSOInput& in) { in.timeOn = "23:50"; in.timeOff = "00:10"; }, "timeOff",
       {true, "", ""}},
      {"end exactly 12h earlier", [](ValidateQSOInput& in) { in.timeOn = "1400"; in.timeOff = "0200"; }, "timeOff",
       {true, "", ""}},
      {"end with bad begin", [](ValidateQSOInput& in) { in.timeOn = "x"; in.timeOff = "0100"; }, "timeOff",
       {true, "", ""}},
      {"freq gives band", [](ValidateQSOInput& in) { in.freq = "14.025"; }, "freq", {true, "", "20m"}},
      {"freq in kHz", [](ValidateQSOInput& in) { in.freq = "14025"; }, "freq", {true, "", "20m"}},
      {"freq outside bands", [](ValidateQSOInput& in) { in.freq = "14.5"; }, "freq",
       {false, "Invalid frequency", ""}},
      {"band mismatch", [](ValidateQSOInput& in) { in.freq = "14.025"; in.band = "40m"; }, "band",
       {false, "Band does not match frequency", ""}},
      {"band of bad freq is not compared", [](ValidateQSOInput& in) { in.freq = "x"; in.band = "40m"; }, "band",
       {true, "", ""}},
      {"band as number", [](ValidateQSOInput& in) { in.band = "20"; }, "band", {true, "", ""}},
      {"empty band", [](ValidateQSOInput& in) { in.band = ""; }, "band", {false, "Invalid band", ""}},
      {"tx 5 W", [](ValidateQSOInput& in) { in.txPower = "5 W"; }, "txPower", {true, "", ""}},
      {"tx .5w", [](ValidateQSOInput& in) { in.txPower = ".5w"; }, "txPower", {true, "", ""}},
      {"tx -1", [](ValidateQSOInput& in) { in.txPower = "-1"; }, "txPower",
       {false, "TX Power must be between 0 and 2000 watts", ""}},
      {"tx five", [](ValidateQSOInput& in) { in.txPower = "five"; }, "txPower",
       {false, "TX Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)", ""}},
      {"rx 2001", [](ValidateQSOInput& in) { in.rxPower = "2001"; }, "rxPower",
       {false, "RX Power must be between 0 and 2000 watts", ""}},
      {"grid", [](ValidateQSOInput& in) { in.grid = "SN31"; }, "grid", {false, "Invalid grid square format", ""}},
      {"rst sent", [](ValidateQSOInput& in) { in.rstSent = "509"; }, "rstSent", {false, "Invalid RST", ""}},
      {"rst rcvd", [](ValidateQSOInput& in) { in.rstRcvd = "60"; }, "rstRcvd", {false, "Invalid RST", ""}},
      {"member number not judged", [](ValidateQSOInput& in) { in.vorq = "garbage"; }, "vorq", {true, "", ""}},
      {"dxcc", [](ValidateQSOInput& in) { in.dxcc = "007"; }, "dxcc", {false, "Invalid DXCC code", ""}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no edit carries over into the next.
    ValidateQSOInput in = Minimal();
    c.edit(in);
    const FullValidationResult r = ValidateQSOFull(kNow, in);
    // A failing field must not cost any key: the count is the same as for a valid contact.
    EXPECT_EQ(r.fields.size(), 13u) << c.name;
    EXPECT_EQ(r.fields.at(c.key), c.want) << c.name << ": " << r.fields.at(c.key).message;
    // The overall flag is worked out again from the fields, which catches both a failed field that
    // did not lower it and a flag lowered with no failed field.
    bool allValid = true;
    for (const auto& [key, f] : r.fields) allValid = allValid && f.valid;
    EXPECT_EQ(r.valid, allValid) << c.name;
  }
}

}  // namespace
}  // namespace vorq::util
