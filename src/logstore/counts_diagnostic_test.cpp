/*
 * Writes the diagnostic into a temporary folder and checks the text of both files. The empty log
 * is compared in full, which fixes the headings, and the larger one by fragments that show order,
 * letter case and duplicates.
 */
#include "logstore/counts_diagnostic.hpp"

#include "logstore/testutil_test.hpp"

namespace vorq::logstore {
namespace {

class CountsDiagnosticTest : public testing::TempDirTest {};

// Country stays empty, so the SPC comes from the state alone.
model::QSO Q(std::string call, std::string vorq, std::string band, std::string state) {
  model::QSO q;
  q.Call = std::move(call);
  q.VORQ = std::move(vorq);
  q.Band = std::move(band);
  q.State = std::move(state);
  return q;
}

// An empty log is no error: both files appear, with their headings and zero counts.
TEST_F(CountsDiagnosticTest, EmptyLog) {
  ASSERT_TRUE(WriteCountsDiagnostic({}, dir_));
  EXPECT_EQ(ReadFile(Path(kCountsCSVName)), "statistic,callsign,band,vorq_pre,vorq_suf,value\n");
  EXPECT_EQ(ReadFile(Path(kCountsSummaryName)),
            "=== COUNTS DIAGNOSTIC OUTPUT ===\n\n"
            "=== SPC (with source State/Country) ===\nCount: 0\n\nFormat: SPC <- State='...' Country='...'\n\n"
            "=== DS_LOGGED ===\nCount: 0 - \n\n=== HS_LOGGED ===\nCount: 0 - \n\n=== JS_LOGGED ===\nCount: 0 - \n\n"
            "=== QSO_MEMBER (per band) ===\n\n=== QSO_NONMEMBER (per band) ===\n");
}

TEST_F(CountsDiagnosticTest, OrdersAndLetters) {
  // The numbers are chosen so that text order (10, 100, 9) differs from numeric order. C has no
  // band, so it shows under DS_LOGGED but not among the members on 20m. D and E share one number
  // in different case.
  std::vector<model::QSO> log{Q("A", "100D", "20m", "NY"), Q("B", "9D", "20m", "ny"), Q("C", "10D", "", "NY"),
                              Q("D", "1234h", "20m", "NY"), Q("E", "1234H", "20m", "NY"),
                              Q("qx9zzq/p", "", "40m", "NY")};
  ASSERT_TRUE(WriteCountsDiagnostic(log, dir_));
  std::string csv = ReadFile(Path(kCountsCSVName));
  EXPECT_NE(csv.find("DS_LOGGED,B,,9,D,1\nDS_LOGGED,C,,10,D,1\nDS_LOGGED,A,,100,D,1\n"), std::string::npos) << csv;
  // SPCs are not folded by case: "NY" and "ny" are two rows, capitals first.
  EXPECT_NE(csv.find("SPC,,,,,NY\nSPC,,,,,ny\n"), std::string::npos);
  // E was logged after D with the same number, so its call and suffix replace D's, and 20m counts
  // three members from four contacts.
  EXPECT_NE(csv.find("QSO_MEMBER,E,20m,1234,H,1\n"), std::string::npos);
  EXPECT_NE(csv.find("QSO_NONMEMBER,QX9ZZQ,40m,,,1\n"), std::string::npos);
  std::string txt = ReadFile(Path(kCountsSummaryName));
  EXPECT_NE(txt.find("Count: 3 - 9, 10, 100, \n"), std::string::npos) << txt;
  EXPECT_NE(txt.find("20m: (3) 9D, 100D, 1234H, \n"), std::string::npos) << txt;
  EXPECT_NE(txt.find("40m: QX9ZZQ, (1)\n"), std::string::npos) << txt;
  EXPECT_NE(txt.find("NY <- State='NY' Country='' (ex: A)\n"), std::string::npos);
}

TEST_F(CountsDiagnosticTest, UnwritableFolder) {
  // The folder does not exist, so the CSV, written first, fails while its file is being created,
  // and the message names that step.
  auto st = WriteCountsDiagnostic({}, Path("missing"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to create CSV file: ")) << st.error().message();
}

}  // namespace
}  // namespace vorq::logstore
