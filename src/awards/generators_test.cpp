// Each generator against a golden file laid out by hand from the layout
// rules (testdata/), with multiples, cut fields, non-ASCII names, separators
// and suffixes in the rows; then the file names and multiples of each award
// as tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "awards/application.hpp"
#include "awards/testing.hpp"
#include "util/testing.hpp"

namespace vorq::awards {
namespace {

namespace fs = std::filesystem;
using util::testing::slurp;

using testing::D;

// Friday, 8 March 2024, in the afternoon (UTC).
const AppTime kAt = std::chrono::sys_days{D(2024, 3, 8)} + std::chrono::hours(15) + std::chrono::minutes(30);

// The slash in the call must turn into an underscore in each file name, and the two-byte letter in
// the first name goes through the header and the certification. JorvDate and DXCCCode are left
// unset, so the DX application falls back to the SPC.
ApplicationOperator applicant() {
  ApplicationOperator op;
  op.Callsign = "QX1ABC/P";
  op.FirstName = "Zo\xc3\xab";  // Zoë
  op.LastName = "Quillfeather";
  op.VORQ = "1234H";
  op.QTH = "Springfield";
  op.SPC = "OH";
  op.MbrDate = D(2010, 1, 15);
  op.DovrDate = D(2012, 5, 20);
  op.HalvDate = D(2015, 7, 4);
  op.Hx8Date = D(2018, 9, 30);
  return op;
}

// Fixes everything outside the QSOs that reaches the output. The program name and version are
// printed in the "Created by" line, so changing them here means changing the golden files as well.
// The folder is only named, not created; that is left to the generators.
class GeneratorTest : public util::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetAppName("VORQLogger v2");
    SetAppVersion("v1.3.3");
    folder_ = dir_ / "data" / "AwardApplications";
  }

  // The file was written under the expected name, holds the golden bytes
  // and is the only entry of the folder (no temporary left).
  void expectGolden(const Written& w, const std::string& fileName, const std::string& golden) {
    // On an error the helper returns here, before *w is read. Only the helper stops, though: the
    // test that called it carries on.
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(*w, (folder_ / fileName).string());
    const std::string want = slurp(fs::path(VORQ_SOURCE_DIR) / "src/awards/testdata" / golden);
    // Without this check an empty golden file would match an empty result.
    ASSERT_FALSE(want.empty()) << golden;
    EXPECT_EQ(slurp(*w), want) << golden;
    // Because of this count a test that generates a second file has to remove the folder first.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 1);
  }

  // Set in SetUp below the fixture's own directory, so a test can delete it and have a generator
  // make it again.
  fs::path folder_;
};

TEST_F(GeneratorTest, DovraneGolden) {
  // Expected order is QX9Z, then the 0915 QSO, then the two at 1830 by Index, 2 before 5. The
  // first name's limit of 12 bytes falls inside a two-byte letter, which has to go entirely. Its
  // literal is split because "\x98" followed directly by "de" would be read as one longer hex
  // escape.
  std::vector<ApplicationQSO> qsos = {
      {D(2023, 5, 2), "1830", "QX2AB", "4321H", "Anne-Marie \xc3\x98" "deg\xc3\xa5rd", "OH", "20m", 5},
      {D(2023, 5, 2), "0915", "QY3LONGCALLSIGN", "77", "Bo", "NEW BRUNSWICKX", "160M", 9},
      {D(2021, 11, 30), "2359", "QX9Z", "123456789012", "Carl", "", "40m", 1},
      {D(2023, 5, 2), "1830", "QX5CD", "555J", "Dee", "ohio-long-state", "80m", 2},
  };
  // The count of 1234 is independent of the four rows: the x10 in the name comes from the
  // argument, not from the length of the list.
  expectGolden(GenerateDHJApplication(applicant(), "D", "ALL", 1234, qsos, folder_, kAt),
               "QX1ABC_P ALL-Band x10 Dovrane App - 2024-03-08.txt", "dovrane.txt");
}

TEST_F(GeneratorTest, WASGolden) {
  // Only AK and the second OH are left to count, so two states are worked.
  std::vector<ApplicationQSO> qsos = {
      {D(2020, 1, 1), "", "QX1AA", "11H", "Al", "OH", "20m", 0},
      {D(2020, 2, 2), "", "QX1BB", "22", "Bea", "OH", "40m", 1},  // replaces the earlier OH
      {D(2020, 3, 3), "", " ", "33", "Blank", "TX", "20m", 2},     // a blank call is no QSO
      {D(2019, 12, 31), "", "QX5VERYLONGCALL", "1234567890", "Maximilian-Longname", "AK", "160m", 3},
      {D(2020, 4, 4), "", "QX3DC", "44", "Dee", "DC", "20m", 4},  // not one of the 50
  };
  ApplicationOperator op = applicant();
  op.JorvDate.reset();
  // The generator ignores its count argument, so the 99 must not show up anywhere.
  expectGolden(GenerateWASApplication(op, "WASJ", "ALL", 99, qsos, folder_, kAt),
               "QX1ABC_P ALL-Band WAS-J App - 2024-03-08.txt", "was-j.txt");
}

TEST_F(GeneratorTest, PrefixGolden) {
  // Sorted by prefix the rows run QX1, QX10, QY3, with running totals of 4,999,000, 5,000,000 and
  // 7,500,000. The band "40mm" checks that every trailing m is removed.
  std::vector<PrefixApplicationQSO> qsos = {
      {D(2022, 2, 2), "", "QY3AB", "1234H", "Yan", "QY3", "40m", 2'500'000},
      {D(2021, 1, 1), "", "QX1ZZ", "2", "Xi", "QX1", "40M", 4'999'000},
      {D(2023, 3, 3), "", "QX10VERYLONGCALL", "123456789", "\xce\xa9-Longer-Name-X", "QX10", "40mm", 1'000},
  };
  expectGolden(GeneratePrefixApplication(applicant(), "40m", 7'500'000, qsos, folder_, kAt),
               "QX1ABC_P 40M x15 Prefix App - 2024-03-08.txt", "prefix.txt");
}

TEST_F(GeneratorTest, RagChewBandGolden) {
  // Fills the fields by name and leaves Separator empty, so the separators in the result can come
  // only from RagChewBandQSOs.
  auto rc = [](Date d, std::string on, std::string call, std::string nr, std::string name, std::string spc,
               std::string band, int minutes) {
    RagChewApplicationQSO q;
    q.Date = d;
    q.TimeOn = std::move(on);
    q.Call = std::move(call);
    q.VORQNr = std::move(nr);
    q.Name = std::move(name);
    q.SPC = std::move(spc);
    q.Band = std::move(band);
    q.Minutes = minutes;
    return q;
  };
  const std::vector<RagChewApplicationQSO> all = {
      rc(D(2023, 7, 1), "1200", "QX1AAA", "100", "Alexandra-Long", "Ontario", "20m", 40),
      rc(D(2023, 7, 1), "1300", "QX2BBB", "200", "Bob", "OH", "40m", 35),
      rc(D(2023, 7, 1), "1400", "QX1AAA", "100", "Alexandra-Long", "Ontario", "20m", 45),
      rc(D(2023, 7, 2), "0800", "QX3CCCCCCCCCC", "1234567890", "Cy", "TX", "20M", 950),
  };
  // Three of the four rows stay, "20M" among them. The second QX1AAA carries the 40m QSO as its
  // separator, whose 35 minutes stay out of the total of 1,035.
  const auto band = RagChewBandQSOs(all, "20m");
  ASSERT_EQ(band.size(), 3u);
  expectGolden(GenerateRagChewApplication(applicant(), "20m", band, folder_, kAt),
               "QX1ABC_P RagChew 20M x3 App - 2024-03-08.txt", "ragchew-20m.txt");
}

TEST_F(GeneratorTest, QRPGolden) {
  // The 4 January QSO has to move to the front, and its three-digit time is printed as it stands.
  // On the next day "0930" sorts before "093015", as the shorter of two texts that begin alike.
  std::vector<QRPApplicationQSO> qsos = {
      {D(2023, 1, 5), "0930", "QX1QRP", "12345678", "160m", 4, 5, 4.5},
      {D(2023, 1, 5), "093015", "QX2QRPLONGCALL", "42", "6m", 0.5, 0.25, 1},
      {D(2023, 1, 4), "930", "QX3Q", "7", "20m", 1, 10, 100.5},
  };
  expectGolden(GenerateQRPApplication(applicant(), "QRPx2", "ALL", qsos, folder_, kAt),
               "QX1ABC_P ALL-Band 2xQRP App - 2024-03-08.txt", "qrpx2.txt");
  // expectGolden accepts a single file in the folder, so the first application has to go before
  // the second is written.
  fs::remove_all(folder_);
  expectGolden(GenerateQRPApplication(applicant(), "QRPx1", "20m",
                                      {{D(2023, 2, 2), "1432", "QX4X", "9", "20m", 1, 2.5, 0.1}}, folder_, kAt),
               "QX1ABC_P 20M 1xQRP App - 2024-03-08.txt", "qrpx1.txt");
}

TEST_F(GeneratorTest, TriLeverGolden) {
  // Expected order is D, B, A for Bug, then E for Cootie and C for SK, each type numbered from 1.
  // The numbers 99 and 100 show numeric order, and the two QSOs with 99 fall back to the date.
  std::vector<TLVApplicationQSO> qsos = {
      {D(2020, 1, 1), "QXA", "100", "A", "OH", "Bug"},
      {D(2019, 5, 5), "QXC/LONGSUFFIX1", "5", "C", "TX", "SK"},
      {D(2020, 1, 2), "QXB", "99", "B", "Ontario-Province", "Bug"},
      {D(2021, 6, 6), "QXE", "5", "E", "MB", "Cootie"},
      {D(2019, 12, 31), "QXD", "99", "D", "OH", "Bug"},
  };
  expectGolden(GenerateTLVApplication(applicant(), qsos, folder_, kAt),
               "QX1ABC_P Tri-Lever Award App - 2024-03-08.txt", "tri-lever.txt");
}

TEST_F(GeneratorTest, DXGolden) {
  // QX2AA and QX2CA share a code and sort by call ahead of QX9DL; the empty country becomes
  // "Unknown". The 15-byte limit falls inside the three-byte dash of the second name, so the cut
  // moves back to 13. Three QSOs are too few for a multiple in the file name.
  std::vector<DXApplicationQSO> qsos = {
      {D(2022, 2, 2), "QX9DL", "Federal Republic of Germany", "321", "Dieter", "20m", 230},
      {D(2022, 3, 3), "QX2CA", "", "77777777", "Abigail Smith\xe2\x80\x94Q", "20m", 1},
      {D(2021, 1, 1), "QX2AA", "Canada", "5", "Al", "20M", 1},
  };
  expectGolden(GenerateDXApplication(applicant(), "DXQ", "20m", qsos, folder_, kAt),
               "QX1ABC_P 20M DXQ App - 2024-03-08.txt", "dxq-20m.txt");
}

TEST_F(GeneratorTest, AspenGolden) {
  // The Index values do not follow the list order, and the two QSOs of 2020-05-05 differ in Index,
  // so list order and Index order can be told apart.
  std::vector<ApplicationQSO> gold = {
      {D(2020, 5, 5), "", "VE3AA", "10", "Olive", "ON", "20m", 3},
      {D(2019, 1, 1), "", "VE2BB", "11", "Quentin", "QC", "160m", 1},
      {D(2018, 1, 1), "", "VE3DD", "13", "Dora", "ON", "2m", 0},  // not an Aspen band: last
      {D(2019, 2, 2), "", "VE7CC", "12", "Bea", "BC", "160m", 2},
      {D(2020, 1, 1), "", "VE3LONGCALLSIGN1", "123456789", "Nicolas-Alexandre", "XX", "20m", 4},
      {D(2020, 5, 5), "", "VE3EE", "14", "Eve", "ON", "20m", 1},
      {D(2016, 6, 6), "", "VY2GG", "16", "Gus", "PE", "40M", 8},
      {D(2015, 1, 1), "", "VE8FF", "15", "Fay", "NT", "80m", 7},
  };
  expectGolden(GenerateAspenApplication(applicant(), "Gold", "ALL", gold, folder_, kAt),
               "QX1ABC_P Canadian Aspen - Gold Aspen App - 2024-03-08.txt", "aspen-gold.txt");

  fs::remove_all(folder_);
  // This applicant has no dates and no number, and blanks surround both names. For a single band
  // the file name gains "20M", where the all-band one above names no band at all.
  ApplicationOperator op;
  op.Callsign = "VE3ZZ";
  op.FirstName = "  Ann ";
  op.LastName = " Lee ";
  op.SPC = "ON";
  std::vector<ApplicationQSO> orange = {
      {D(2022, 2, 2), "", "VE3OO", "32", "Oo", "ON", "20m", 0},
      {D(2021, 3, 3), "", "VE4MB", "30", "Mo", "MB", "20m", 1},
      {D(2020, 2, 2), "", "VE3ON", "31", "On", "ON", "20m", 2},
  };
  expectGolden(GenerateAspenApplication(op, "Orange", "20m", orange, folder_, kAt),
               "VE3ZZ Canadian Aspen - Orange Aspen 20M App - 2024-03-08.txt", "aspen-orange-20m.txt");
}

}  // namespace
}  // namespace vorq::awards
