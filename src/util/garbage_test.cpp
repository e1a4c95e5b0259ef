// The helpers see text straight from ADIF files and request bodies: arbitrary
// bytes must never crash them, and the ones that rewrite text must hand back
// valid UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <vector>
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

// Trimming by decoding the whole text from the front, for comparison.
std::string_view TrimByFullScan(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (!IsUnicodeSpace(DecodeUTF8(s, i))) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  return begin >= end ? std::string_view{} : s.substr(begin, end - begin);
}

TEST(GarbageTest, ArbitraryBytes) {
  std::mt19937 rng(12345);
  // Pieces weighted towards the interesting ones: digits, points, slashes,
  // x, level letters, white space (also multi-byte), letters with accents,
  // typographic marks, and broken or stray UTF-8 bytes.
  const std::vector<std::string> pieces = {
      "0", "1", "9", ".", ":", "/", "-", "x", "X", "D", "h", "J", "Z", "m", "M", " ", "\t", "'", "QDR", "Mc",
      "\u00e5", "\u00c5", "\u2014", "\u2019", "\u2026", "\u3000", "\u00a0", "\u03b1", "\U0001F600",
      "\xff", "\xc0\x80", "\xe3\x80", "\x80", "\xed\xa0\x80",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) {
      if (rng() % 4 == 0) {
        s.push_back(static_cast<char>(rng() % 256));
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    for (const std::string& out : {ToUpper(s), ToLower(s), NormalizeTextToASCII(s), FoldAccentsToASCII(s),
                                   TitleCaseIfUpper(s), Normalize(s)}) {
      if (HasNonASCII(s) && out != s) {
        EXPECT_TRUE(ValidUTF8(out)) << s;
      }
    }
    EXPECT_EQ(TrimSpace(s), TrimByFullScan(s)) << s;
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
