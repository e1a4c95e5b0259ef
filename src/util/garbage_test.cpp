// The helpers see text straight from ADIF files and request bodies: arbitrary
// bytes must never crash them, and the ones that rewrite text must hand back
// valid UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/band.hpp"
#include "util/call.hpp"
#include "util/freq.hpp"
#include "util/member_number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/validate.hpp"

namespace vorq::util {
namespace {

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (DecodeUTF8(s, i) == kReplacementChar && s.substr(at, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

TEST(GarbageTest, ArbitraryBytes) {
  std::mt19937 rng(12345);
  // Bytes weighted towards the interesting ones: UTF-8 lead and trail bytes,
  // digits, points, slashes, x, level letters and white space.
  const std::string alphabet = std::string("0123456789.:/-xXDHJZ \t'mM") + "\xC3\xA5\xE2\x80\x94\xF0\x9F\x98\x80\xFF\xC0\x80";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) {
      s.push_back(rng() % 3 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()]);
    }
    for (const std::string& out : {ToUpper(s), ToLower(s), NormalizeTextToASCII(s), FoldAccentsToASCII(s),
                                   TitleCaseIfUpper(s), Normalize(s)}) {
      if (HasNonASCII(s) && out != s) {
        EXPECT_TRUE(ValidUTF8(out)) << s;
      }
    }
    (void)TrimSpace(s);
    (void)DetectSprintName(s);
    (void)NormalizeNumber(s);
    (void)NormalizeBand(s);
    (void)ValidFreq(s, s);
    (void)NormalizeFreq(s);
    (void)ParseVORQNumber(s);
    (void)VORQToInt(s);
    (void)parseVORQ(s);
    (void)ComputeSPC(s, s);
    (void)ParseCall(s);
    (void)ValidIdentityCall(s);
    (void)parseTimeWithSeconds(s);
    ValidateQSOInput in{s, s, s, s, s, s, s, s, s, s, s, s, s};
    EXPECT_EQ(ValidateQSOFull(std::chrono::system_clock::now(), in).fields.size(), 13u);
  }
}

}  // namespace
}  // namespace vorq::util
