/*
 * These tests build member cache files in a temporary folder and check what the loader makes of
 * them. Good files come from saving a parsed list, and damaged ones from editing such a file's
 * bytes. Files with a wrong payload come from cacheFile, which puts a valid header around any
 * text. That header matters: without it the decoder would stop at the tag or the checksum and not
 * reach the check under test.
 */
#include "membership/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/crc.hpp>

#include "membership/testlist_test.hpp"
#include "util/testing.hpp"

namespace vorq::membership {
namespace {

using util::testing::slurp;
using util::testing::spit;

// Rows are matched to these names by position, so a hand-written row needs its sixteen values in
// this order: the call is the third, the other calls the seventh and the join date the tenth.
constexpr std::string_view kFields =
    R"("fields":["VORQ","VORQNr","Call","Name","QTH","SPC","OtherCalls","DXCode","DXEntity",)"
    R"("JoinDate","DovrDate","HalvDate","Hx8Date","JorvDate","Status","LastName"])";

// A cache file around a payload of our making: tag, CRC-32, length, payload,
// all scrambled.
std::string cacheFile(std::string_view payload) {
  // Checksum and length are computed from whatever payload is given, so even broken JSON gets past
  // the header checks. The low byte goes first: a payload of 300 bytes (0x12c) has the length
  // bytes 2c 01 and then six zeros.
  boost::crc_32_type crc;
  crc.process_bytes(payload.data(), payload.size());
  std::string plain = "VORQMC01";
  for (int i = 0; i < 4; ++i) plain += static_cast<char>((crc.checksum() >> (8 * i)) & 0xff);
  for (int i = 0; i < 8; ++i) plain += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  return xorBytes(plain + std::string(payload));
}

// Three rows with awkward values: dates in two layouts beside empty ones, a code with a leading
// zero, a call with a suffix whose plain form is also its other call, and QX9OLD claimed by both
// the first and the third row.
const char* kRows =
    "1234H|QX1ABC|Ann|Town|MA|QX9OLD,QX9OTHER|1234|0291|5 Mar 2010|2011-01-02|||01 Feb 2020|USA|A|Smith\n"
    "77|QX2ABC/SK|Bob|||QX2ABC|77||||||||SK|\n"
    "78|QX3ABC|Cy|||QX9OLD|78||||||||IA|\n";

class MemberCache : public util::testing::TempDirTest {
 protected:
  std::string path() const { return (dir_ / kCacheFileName).string(); }
};

TEST_F(MemberCache, RoundTripRebuildsTheSameList) {
  // The hand-written rows come first, because the checks at the end of the test address them as
  // Members[0] and Members[1].
  auto parsed = ParseText(std::string(kRows) + testing::memberList(300, 5000));
  ASSERT_TRUE(parsed.has_value());
  const MemberDB& db = **parsed;
  // A file already at the path makes the save replace something instead of only creating it.
  spit(path(), "an older cache");
  // This mask would cut a file created with 0644 down to 0600, so finding 0644 below shows that
  // the mode does not depend on the mask. The mask belongs to the whole process, so it is put back
  // before an assertion can leave the test.
  const mode_t old = ::umask(077);
  auto saved = db.SaveMemberCache(path());
  ::umask(old);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const std::string bytes = slurp(path());
  EXPECT_EQ(bytes.find("QX1ABC"), std::string::npos) << "the file is scrambled";
  EXPECT_EQ(xorBytes(xorBytes(bytes)), bytes);
  // A default-constructed iterator marks the end, so the distance is the number of entries in the
  // folder: the cache file alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file is left";

  auto loaded = LoadMemberCache(path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const MemberDB& back = **loaded;
  EXPECT_EQ(back.Members, db.Members);
  EXPECT_EQ(back.ByCall, db.ByCall);
  EXPECT_EQ(back.ByVORQ, db.ByVORQ);
  EXPECT_EQ(back.OtherCalls, db.OtherCalls);
  EXPECT_EQ(back.AmbiguousOthers, db.AmbiguousOthers);
  EXPECT_EQ(back.Members[0].JorvDate, std::chrono::year_month_day(std::chrono::year(2020), std::chrono::February,
                                                                  std::chrono::day(1)));
  // Comparing addresses shows that the lookup points into the loaded list's own rows. The row was
  // written as QX2ABC/SK but is found without the suffix.
  EXPECT_EQ(back.LookupCallPast("QX2ABC"), &back.Members[1]);
}

// The payload is written as text by hand: every byte a member's fields can
// hold comes back the same.
TEST(MemberCacheText, EveryCharacterComesBack) {
  std::vector<Member> rows(1);
  rows[0].Call = "QX5ABC";
  rows[0].VORQNr = "5";
  // The text mixes a quote, a backslash, a two-byte UTF-8 letter, control characters with a short
  // JSON escape, and two (0x01 and 0x1f) that have none.
  rows[0].Name = std::string("O\"Neil \\ \xc3\x9cnal\t\n\r\b\f") + '\x01' + '\x1f' + "/<>";
  rows[0].QTH = "";
  // The zero byte is built by count, since a literal starting with one would convert to an empty
  // string.
  rows[0].LastName = std::string(1, '\0') + "zero";
  const MemberDBPtr db = BuildMemberDB(rows);
  auto back = decodeMemberCache(encodeMemberCache(*db));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ((*back)->Members, db->Members);
}

TEST_F(MemberCache, IndexesComeFromTheRowsNeverFromTheFile) {
  // Positions that point nowhere, as a damaged or foreign file could hold:
  // they are ignored, and the code is read as a number again.
  const std::string payload =
      "{" + std::string(kFields) +
      R"(,"members":[["1H","1","QX1A","","","","QX1OLD","0291","","2010-03-05","","","","","A",""]],)"
      R"("ByCall":{"QX1A":99999,"QX7Z":5},"ByVORQ":{"1":-3},"OtherCalls":{"QX1OLD":"99"}})";
  spit(path(), cacheFile(payload));
  auto loaded = LoadMemberCache(path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const MemberDB& db = **loaded;
  ASSERT_EQ(db.Count(), 1u);
  EXPECT_EQ(db.LookupCall("QX1A"), &db.Members[0]);
  EXPECT_EQ(db.LookupCall("QX1OLD"), &db.Members[0]);
  // QX7Z stands only in the payload's own index and in no row, so finding it would mean that the
  // stored index was used.
  EXPECT_EQ(db.LookupCall("QX7Z"), nullptr);
  EXPECT_EQ(db.LookupVORQ("1"), &db.Members[0]);
  EXPECT_EQ(db.Members[0].DXCode, "291");
  EXPECT_EQ(db.Members[0].JoinDate, std::chrono::year(2010) / 3 / 5);
}

TEST_F(MemberCache, BadFilesAreRefused) {
  auto good = ParseText(testing::memberList(20));
  ASSERT_TRUE(good.has_value());
  ASSERT_TRUE((*good)->SaveMemberCache(path()).has_value());
  const std::string file = slurp(path());
  std::string flipped = file;
  // The middle byte lies well past the 20-byte header, so tag and length still fit and the
  // checksum alone can notice the change.
  flipped[file.size() / 2] ^= 0x01;
  // The plain bytes are scrambled again with a repeating pattern of seven bytes, 0x11 to 0x77, so
  // unscrambling with the cache key does not bring the tag back.
  std::string otherKey = xorBytes(file);
  for (std::size_t i = 0; i < otherKey.size(); ++i) otherKey[i] ^= static_cast<char>(0x11 * (i % 7 + 1));
  auto row = [](std::string_view members) { return cacheFile("{" + std::string(kFields) + ",\"members\":" + std::string(members) + "}"); };
  // A complete row that decodes. Placed before a bad one, it shows that the error counts members
  // from 1 and names the second.
  const std::string full16 = R"(["1","1","QX1A","","","","","","","","","","","","A",""])";

  // Errors are compared by their beginning, so a case can leave the rest of the text open. The
  // ten-byte cut keeps the whole tag but not the whole header, and is still reported as no cache
  // file, not as truncated. The picture's length is given explicitly because its bytes include
  // zeros.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // the start of the error's text
  } cases[] = {
      {"empty", "", "membership cache: not a member cache file"},
      {"member list text", testing::memberList(3), "membership cache: not a member cache file"},
      {"picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(100, '\0'),
       "membership cache: not a member cache file"},
      {"another key", otherKey, "membership cache: not a member cache file"},
      {"cut in the header", file.substr(0, 10), "membership cache: not a member cache file"},
      {"cut in half", file.substr(0, file.size() / 2), "membership cache: truncated: "},
      {"bytes added", file + "xyz", "membership cache: "},
      {"one bit flipped", flipped, "membership cache: checksum mismatch"},
      {"not JSON", cacheFile("{\"fields\":[1,"), "membership cache: "},
      {"not an object", cacheFile("[]"), "membership cache: not an object"},
      {"no field list", cacheFile(R"({"members":[]})"), "membership cache: no field list"},
      {"a field missing", cacheFile(R"({"fields":["VORQ"],"members":[]})"), "membership cache: field VORQNr is missing"},
      {"no member list", cacheFile("{" + std::string(kFields) + "}"), "membership cache: no member list"},
      {"short row", row(R"([["1","1","QX1A"]])"), "membership cache: member 1: field Name is not a text"},
      {"row of numbers", row("[" + full16 + R"(,[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]])"),
       "membership cache: member 2: field VORQ is not a text"},
      {"row not a list", row(R"([{"VORQ":"1"}])"), "membership cache: member 1: field VORQ is not a text"},
  };
  for (const auto& c : cases) {
    spit(path(), c.bytes);
    auto got = LoadMemberCache(path());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.name << ": " << got.error().message();
  }

  std::filesystem::remove(path());
  auto missing = LoadMemberCache(path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "read " + path() + ": no such file or directory");
  // A folder can be opened on some systems and fails only when read, so it is checked apart from
  // the missing file.
  auto folder = LoadMemberCache(dir_.string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace vorq::membership
