// The shared layout helpers, the writer's failures, and the rules each
// generator applies to its file name, multiple and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "awards/application.hpp"
#include "awards/levels.hpp"
#include "util/band.hpp"
#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::awards {
namespace {

namespace fs = std::filesystem;
using util::testing::slurp;
using util::testing::spit;

using testing::D;
// One minute before midnight in UTC, which sys_days counts in. The expected texts still name day
// d, so a layout that moved the time to a zone ahead of UTC would fail.
AppTime at(Date d) { return std::chrono::sys_days{d} + std::chrono::hours(23) + std::chrono::minutes(59); }
const AppTime kAt = at(D(2024, 3, 8));

// Splits at each newline and keeps the piece after the last one, so "a\n" gives "a" and "" and an
// empty text gives one empty entry. The result is never empty, and the line indexes used below
// count from 0.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  out.push_back(text.substr(start));
  return out;
}

TEST(ApplicationLayout, CenterText) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"abcd", 10, "    abcd"},  // floor(6/2) + 1 blanks in front, none behind
      {"abc", 10, "    abc"},    // floor(7/2) + 1
      {std::string(72, 'x'), 73, " " + std::string(72, 'x')},
      {std::string(73, 'x'), 73, std::string(73, 'x')},
      {std::string(80, 'x'), 73, std::string(80, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(centerText(c.text, c.width), c.want) << c.text.size();
}

// The field is cut to max, joined to the line, and the line is then filled with blanks up to
// column. Both limits count bytes: "Zëë" has 5, a max of 4 would split the second ë, so 3 bytes
// stay and 3 blanks fill the line to 6.
TEST(ApplicationLayout, TruncateAndPad) {
  struct Case {
    std::string line, field;
    std::size_t max, column;
    std::string want;
  } cases[] = {
      {"ab", "cdefgh", 3, 8, "abcde   "},
      {"ab", "cd", 5, 0, "abcd"},                 // column 0 adds nothing
      {"abcdefghij", "k", 1, 8, "abcdefghijk"},   // already past the column: no blank
      {"", "Z\xc3\xab\xc3\xab", 4, 6, "Z\xc3\xab   "},  // a cut inside ë moves back before it
      {"", "\xe2\x80\x94\xe2\x80\x94", 5, 5, "\xe2\x80\x94  "},  // and inside a 3-byte character
      {"", "\xc3\xab\xc3\xab", 4, 4, "\xc3\xab\xc3\xab"},        // a cut on a boundary stays
  };
  for (const auto& c : cases) {
    // A copy, as truncateAndPad changes the line it is given.
    std::string line = c.line;
    truncateAndPad(line, c.field, c.max, c.column);
    EXPECT_EQ(line, c.want) << c.field;
  }
}

TEST(ApplicationLayout, AddressDateCertificationBandAndFileName) {
  ApplicationOperator op;
  op.SPC = "OH";
  // The date starts after 45 characters: 15 for " Address: , OH " and 30 blanks. An empty QTH
  // still leaves its comma.
  EXPECT_EQ(addressAndDateLine(op, "2024-03-08"),
            " Address: , OH " + std::string(30, ' ') + "Submission Date: 2024-03-08");
  // With 40 characters of QTH the address part is 54 long, already past 45, so a single blank goes
  // before the date and the address is not cut.
  op.QTH = std::string(40, 'q');
  EXPECT_EQ(addressAndDateLine(op, "2024-03-08"), " Address: " + op.QTH + ", OH Submission Date: 2024-03-08");

  struct Day {
    Date date;
    std::string want;
  } days[] = {
      {D(2024, 3, 8), "Friday, March 08, 2024"},
      {D(2024, 6, 1), "Saturday, June 01, 2024"},
      {D(2023, 12, 31), "Sunday, December 31, 2023"},
      {D(2024, 2, 29), "Thursday, February 29, 2024"},
  };
  for (const auto& d : days) EXPECT_EQ(CertificationDate(at(d.date)), d.want);

  op.FirstName = "Ann";
  op.LastName = "Lee";
  std::vector<std::string> lines = {"x"};
  appendCertification(lines, op, at(D(2024, 6, 1)), true);
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "", " I, Ann Lee, certify that the above contacts were made as stated.",
                                             " Saturday, June 01, 2024", ""}));

  // bandNumber lowers the case and takes off a single trailing m, so "2mm" keeps one and "ALL"
  // only turns lower case; bandWithoutM takes off both from "2mM".
  EXPECT_EQ(bandNumber("20m"), "20");
  EXPECT_EQ(bandNumber("160M"), "160");
  EXPECT_EQ(bandNumber("ALL"), "all");
  EXPECT_EQ(bandNumber("2mm"), "2m");
  EXPECT_EQ(bandWithoutM("2mM"), "2");

  // Path separators, the other characters Windows forbids in names, and the tab each become one
  // underscore. Blanks, the DEL byte and the UTF-8 bytes of ë pass unchanged.
  EXPECT_EQ(sanitizeFilename("QX1ABC/P a:b*c?d\"e<f>g\\h|i\tj\x7f.txt"), "QX1ABC_P a_b_c_d_e_f_g_h_i_j\x7f.txt");
  EXPECT_EQ(sanitizeFilename("Zo\xc3\xab.txt"), "Zo\xc3\xab.txt");
}

// Sets up an operator whose call holds a "/", which must not reach the file name, and a target
// folder that is named but not made, so that a test can see whether a generator created it.
class ApplicationWriterTest : public util::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = dir_ / "AwardApplications";
    op_.Callsign = "QX1ABC/P";
    op_.FirstName = "Ann";
    op_.LastName = "Lee";
    op_.VORQ = "12H";
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    // directory_iterator throws on a missing folder, so that case reads as no entries. The sort
    // below is needed because the iteration order is unspecified.
    if (!fs::exists(folder_)) return out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
  std::string firstLine(const Written& w) const { return linesOf(slurp(*w))[0]; }

  fs::path folder_;
  ApplicationOperator op_;
};

TEST_F(ApplicationWriterTest, SameDayReplacesThePrivateFileAndLeavesNoTemporary) {
  std::vector<ApplicationQSO> one = {{D(2023, 1, 1), "1200", "QX2B", "7", "Bo", "OH", "20m", 0}};
  auto first = GenerateDHJApplication(op_, "H", "20m", 60, one, dir_ / "deep" / "AwardApplications", kAt);
  ASSERT_TRUE(first) << first.error().message();  // missing parents are made, private
  EXPECT_EQ(fs::status(dir_ / "deep" / "AwardApplications").permissions() & fs::perms::all,
            fs::perms(0700));

  auto a = GenerateDHJApplication(op_, "H", "20m", 60, one, folder_, kAt);
  // The count stays 60 while the rows grow from one to two. The name follows the count (60 / 50 =
  // 1, shown without a multiple), so both calls aim at the same path.
  one.push_back({D(2023, 1, 2), "1200", "QX3C", "8", "Cy", "TX", "20m", 1});
  auto b = GenerateDHJApplication(op_, "H", "20m", 60, one, folder_, kAt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // An exact list, so a temporary left beside the application would fail here too.
  EXPECT_EQ(entries(), std::vector<std::string>{"QX1ABC_P 20M Halvert App - 2024-03-08.txt"});
  EXPECT_NE(slurp(*b).find("QX3C"), std::string::npos) << "the later file replaced the first";
  EXPECT_EQ(fs::status(*b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The call keeps its "/" inside the file.
  EXPECT_NE(slurp(*b).find(" Call: QX1ABC/P "), std::string::npos);
  EXPECT_TRUE(slurp(*b).ends_with("Friday, March 08, 2024\n\n"));
}

// Covers three obstacles in turn: the folder cannot be made, it takes no new file, and the final
// name is already a folder. folder_ is cleared in between, since each case needs something
// different at that path.
TEST_F(ApplicationWriterTest, FailuresNameTheFolderAndLeaveNoFile) {
  // A file where the folder should be (root may write anywhere, so no
  // permission games): the folder cannot be made.
  spit(folder_, "not a folder");
  auto w = GenerateTLVApplication(op_, {}, folder_, kAt);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(),
            "failed to create AwardApplications directory: mkdir " + folder_.string() + ": not a directory");
  fs::remove(folder_);

  // A folder that takes no new file: nothing written, nothing left.
  const std::string name = "QX1ABC_P Tri-Lever Award App - 2024-03-08.txt";
  fs::create_directories(folder_);
  {
    util::testing::UnwritableFolder locked(folder_);
    // GTEST_SKIP returns from the test body, so the target-name case further down is skipped along
    // with this one.
    if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here";
    w = GenerateTLVApplication(op_, {}, folder_, kAt);
  }
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("failed to create temp file: ")) << w.error().message();
  EXPECT_NE(w.error().message().find(folder_.string()), std::string::npos) << w.error().message();
  EXPECT_EQ(entries(), std::vector<std::string>{});
  fs::remove_all(folder_);

  // A folder under the target name: refused before anything is written.
  fs::create_directories(folder_ / name / "x");
  w = GenerateTLVApplication(op_, {}, folder_, kAt);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "failed to write application file: cannot write " + (folder_ / name).string() +
                                     ": it is a folder, not a regular file");
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

// Each call sits in a std::function so that it runs inside the loop. The folder check that follows
// then speaks for that one generator, as the earlier ones created nothing.
TEST_F(ApplicationWriterTest, RefusedSelectorsWriteNothing) {
  struct Case {
    const char* name;
    std::function<Written()> run;
    std::string want;
  } cases[] = {
      {"dhj", [&] { return GenerateDHJApplication(op_, "X", "ALL", 1, {}, folder_, kAt); }, "invalid award type: X"},
      {"was", [&] { return GenerateWASApplication(op_, "WAS-D", "ALL", 1, {}, folder_, kAt); },
       "invalid award type: WAS-D"},
      {"qrp", [&] { return GenerateQRPApplication(op_, "qrpx1", "ALL", {}, folder_, kAt); },
       "invalid QRP award type: qrpx1"},
      {"dx", [&] { return GenerateDXApplication(op_, "DXX", "ALL", {}, folder_, kAt); },
       "invalid DX award type: DXX"},
      {"aspen", [&] { return GenerateAspenApplication(op_, "orange", "ALL", {}, folder_, kAt); },
       "invalid Aspen tier: orange"},
  };
  for (const auto& c : cases) {
    auto w = c.run();
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error().message(), c.want);
    EXPECT_FALSE(fs::exists(folder_)) << c.name << ": refused before anything is created";
  }
}

// The multiple of each award as its file name and title show it.
TEST_F(ApplicationWriterTest, MultiplesInNamesAndTitles) {
  // Passes no rows, so the multiple comes from count alone. For type D, 1,200 shows as x10, 1,500
  // as x15 and 199 as none; type J goes up by ones at 200 each, so 2,999 gives x14.
  auto dhj = [&](const char* type, const char* band, std::int64_t count) {
    return GenerateDHJApplication(op_, type, band, count, {}, folder_, kAt);
  };
  auto prefix = [&](std::int64_t points) { return GeneratePrefixApplication(op_, "ALL", points, {}, folder_, kAt); };
  // There is no count argument, so the single QSO carries the minutes. For ALL, 599 / 300 = 1
  // reads Basic and 600 makes x2, while a single band spells out x1 even at 299.
  auto rag = [&](const char* band, int minutes) {
    RagChewApplicationQSO q;
    q.Date = D(2023, 7, 1);
    // ALL is a selection and not the band of a QSO, so the QSO goes on 20m. The std::string makes
    // this compare texts, not pointers.
    q.Band = band == std::string("ALL") ? "20m" : band;
    q.Minutes = minutes;
    return GenerateRagChewApplication(op_, band, {q}, folder_, kAt);
  };
  // Builds n identical rows, and the expected names count each of them: the multiple follows the
  // number of rows, duplicates included. It steps at 10, 25, 50 and 75, so 24 rows give x10 and 49
  // give x25.
  auto dx = [&](const char* type, int n) {
    std::vector<DXApplicationQSO> rows(static_cast<std::size_t>(n), DXApplicationQSO{D(2022, 1, 1), "QX", "", "1", "", "20m", 1});
    return GenerateDXApplication(op_, type, "ALL", rows, folder_, kAt);
  };
  // The generators run while the array is filled, so the files exist before the loop reads the
  // first. Rows with equal names, such as DXC at 10 and 24, share one file, the later replacing
  // the earlier; their equal multiple keeps the title the same. An empty title is not checked.
  struct Case {
    Written w;
    std::string name, title;
  } cases[] = {
      {dhj("D", "ALL", 1500), "QX1ABC_P ALL-Band x15 Dovrane App", "VORQ Dovrane ALL-Band x15 Award/Endorsement Application"},
      {dhj("D", "ALL", 1200), "QX1ABC_P ALL-Band x10 Dovrane App", ""},
      {dhj("D", "ALL", 199), "QX1ABC_P ALL-Band Dovrane App", "VORQ Dovrane ALL-Band Award/Endorsement Application"},
      {dhj("H", "20m", 540), "QX1ABC_P 20M x10 Halvert App", "VORQ Halvert 20M x10 Award/Endorsement Application"},
      {dhj("H", "20m", 99), "QX1ABC_P 20M Halvert App", ""},
      {dhj("J", "ALL", 2400), "QX1ABC_P ALL-Band x12 Jorvath App", ""},
      {dhj("J", "ALL", 2999), "QX1ABC_P ALL-Band x14 Jorvath App", ""},
      // The file's Prefix multiple: 500,000 points make one (no text),
      // 7,500,000 make x15 (the status level says 0 and 10 there).
      {prefix(499'999), "QX1ABC_P ALL-Band Prefix App", "VORQ Prefix ALL-Band Award/Endorsement Application"},
      {prefix(500'000), "QX1ABC_P ALL-Band Prefix App", ""},
      {prefix(1'000'000), "QX1ABC_P ALL-Band x2 Prefix App", ""},
      {prefix(7'499'999), "QX1ABC_P ALL-Band x10 Prefix App", ""},
      {prefix(7'500'000), "QX1ABC_P ALL-Band x15 Prefix App", "VORQ Prefix ALL-Band x15 Award/Endorsement Application"},
      {rag("ALL", 599), "QX1ABC_P Basic RagChew App", "VORQ RagChew ALL-Band Basic Award/Endorsement Application"},
      {rag("ALL", 600), "QX1ABC_P RagChew x2 App", "VORQ RagChew ALL-Band x2 Award/Endorsement Application"},
      {rag("40m", 299), "QX1ABC_P RagChew 40M x1 App", "VORQ RagChew 40M x1 Award/Endorsement Application"},
      {rag("40m", 3300), "QX1ABC_P RagChew 40M x10 App", ""},
      {rag("40m", 4500), "QX1ABC_P RagChew 40M x15 App", ""},
      {dx("DXC", 9), "QX1ABC_P ALL-Band DXC App", "VORQ DXC ALL-Band Award/Endorsement Application"},
      {dx("DXC", 10), "QX1ABC_P ALL-Band x10 DXC App", "VORQ DXC ALL-Band x10 Award/Endorsement Application"},
      {dx("DXC", 24), "QX1ABC_P ALL-Band x10 DXC App", ""},
      {dx("DXC", 25), "QX1ABC_P ALL-Band x25 DXC App", ""},
      {dx("DXQ", 49), "QX1ABC_P ALL-Band x25 DXQ App", ""},
      {dx("DXQ", 50), "QX1ABC_P ALL-Band x50 DXQ App", ""},
      {dx("DXQ", 74), "QX1ABC_P ALL-Band x50 DXQ App", ""},
      {dx("DXQ", 75), "QX1ABC_P ALL-Band x75 DXQ App", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.w) << c.name << ": " << c.w.error().message();
    EXPECT_EQ(fs::path(*c.w).filename().string(), c.name + " - 2024-03-08.txt");
    if (!c.title.empty()) {
      // Compares from the first V, where each expected title begins, so whatever indent stands in
      // front does not matter here.
      EXPECT_EQ(firstLine(c.w).substr(firstLine(c.w).find('V')), c.title) << c.name;
    }
  }
  // The two Prefix rules disagree at their edges on purpose.
  EXPECT_EQ(GetPrefixLevel(500'000), 0);
  EXPECT_EQ(GetPrefixLevel(7'500'000), 10);
}

// Zero rows give the header, the empty body and the totals of nothing.
TEST_F(ApplicationWriterTest, ZeroRows) {
  auto was = GenerateWASApplication(op_, "WAS", "ALL", 0, {}, folder_, kAt);
  ASSERT_TRUE(was);
  const auto lines = linesOf(slurp(*was));
  EXPECT_EQ(lines[3], " Call: QX1ABC/P   Name: Ann Lee   VORQ#: 12H   ");
  // Entries 8 to 57 are the 50 states, one row each even without a QSO. AK comes first here,
  // though it is second in USStates.
  EXPECT_EQ(lines[8], " AK" + std::string(62, ' '));
  EXPECT_EQ(lines[57], " WY" + std::string(62, ' '));
  EXPECT_EQ(lines[59], "Worked VORQ Members in 0 States");

  auto gold = GenerateAspenApplication(op_, "Gold", "20m", {}, folder_, kAt);
  ASSERT_TRUE(gold);
  // The tier picks the form of the totals line: Gold sets its requirement on contacts and also
  // lists bands, Yellow sets it on entities. Neither file name shows the 20m that was passed.
  EXPECT_NE(slurp(*gold).find("\n Contacts: 0 of 90 required   Entities: 0   Bands: 0 of 9\n"), std::string::npos);
  EXPECT_EQ(fs::path(*gold).filename().string(), "QX1ABC_P Canadian Aspen - Gold Aspen App - 2024-03-08.txt");
  auto yellow = GenerateAspenApplication(op_, "Yellow", "20m", {}, folder_, kAt);
  ASSERT_TRUE(yellow);
  EXPECT_NE(slurp(*yellow).find("\n Entities: 0 of 10 required\n"), std::string::npos);
  EXPECT_EQ(fs::path(*yellow).filename().string(), "QX1ABC_P Canadian Aspen - Yellow Aspen App - 2024-03-08.txt");

  auto rag = GenerateRagChewApplication(op_, "ALL", {}, folder_, kAt);
  ASSERT_TRUE(rag);
  EXPECT_NE(slurp(*rag).find("\n QSO Band      QSO Minutes\n" + std::string(26, '-') + "\n\n I, Ann Lee,"),
            std::string::npos);
  EXPECT_EQ(fs::path(*rag).filename().string(), "QX1ABC_P Basic RagChew App - 2024-03-08.txt");

  // Empty names and member number print as empty texts.
  op_.FirstName = op_.LastName = op_.VORQ = "";
  auto tlv = GenerateTLVApplication(op_, {}, folder_, kAt);
  ASSERT_TRUE(tlv);
  const auto tl = linesOf(slurp(*tlv));
  // The blank that joins first and last name remains, so five blanks follow "Name:": one after the
  // colon, the joining one, and three before the next label.
  EXPECT_EQ(tl[3], " Call: QX1ABC/P   Name:     VORQ#:       Mbr-Date: ");
  EXPECT_EQ(tl[9], "I,  , certify that the above contacts were made as stated.");
}

TEST_F(ApplicationWriterTest, AspenAddressKeepsOneBlankBeforeTheDate) {
  op_.QTH = std::string(70, 'a');
  op_.SPC = "ON";
  auto w = GenerateAspenApplication(op_, "Red", "ALL", {}, folder_, kAt);
  ASSERT_TRUE(w);
  EXPECT_EQ(linesOf(slurp(*w))[4], " Address: " + op_.QTH + ", ON Submission Date: 2024-03-08");
  op_.QTH = "Town";
  op_.SPC = "";
  w = GenerateAspenApplication(op_, "Red", "ALL", {}, folder_, kAt);
  ASSERT_TRUE(w);
  const std::string line = linesOf(slurp(*w))[4];
  // "Submission Date: 2024-03-08" takes 27 characters, so a line of 100 starts it after 73. The
  // 70-character QTH above runs past that and gets one blank instead.
  EXPECT_EQ(line.size(), 100u);
  EXPECT_TRUE(line.starts_with(" Address: Town ")) << line;
}

// Keeps the QSOs on the asked band. A repeated station gets as separator the QSO directly before
// it in the input, provided that one was on another band: with 1 on 20m, 2 and 3 on 40m, then 1 on
// 20M, two are kept and the second points to QX3. A first contact gets none, even right after a
// 40m QSO.
TEST(RagChewBandQSOs, SeparatorIsTheQSOJustBeforeARepeat) {
  auto q = [](std::string nr, std::string band) {
    RagChewApplicationQSO r;
    r.VORQNr = std::move(nr);
    r.Call = "QX" + r.VORQNr;
    r.Band = std::move(band);
    return r;
  };
  struct Case {
    std::vector<RagChewApplicationQSO> in;
    std::vector<std::string> separators;  // per kept QSO, its separator's call or ""
  } cases[] = {
      {{q("1", "20m"), q("2", "40m"), q("1", "20m")}, {"", "QX2"}},
      {{q("1", "20m"), q("2", "40m"), q("3", "40m"), q("1", "20M")}, {"", "QX3"}},
      {{q("1", "20m"), q("2", "20m"), q("1", "20m")}, {"", "", ""}},
      {{q("2", "40m"), q("1", "20m")}, {""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto out = RagChewBandQSOs(c.in, "20m");
    // Stops on a wrong count, because the loop uses positions in out to index separators.
    ASSERT_EQ(out.size(), c.separators.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].Separator ? out[i].Separator->Call : "", c.separators[i]) << i;
      EXPECT_EQ(util::NormalizeBand(out[i].Band), "20m");
    }
  }
}

}  // namespace
}  // namespace vorq::awards
