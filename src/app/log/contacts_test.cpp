// The contact operations of the log service, with an open log in memory.
#include "app/log/log_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/log/contact_routes.hpp"
#include "app/log/testing.hpp"
#include "config/config.hpp"
#include "dxcc/entity.hpp"
#include "model/sort.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

model::QSO loaded(const char* call, int day, int hour, std::int64_t original) {
  model::QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2024, 3, day);
  q.TimeOn = model::TimeOfDay::FromHMS(hour, 0, 0);
  q.Band = "20m";
  q.Mode = "CW";
  q.OriginalIndex = original;
  return q;
}

AddQSOInput form(const char* call, const char* date, const char* time) {
  AddQSOInput in;
  in.call = call;
  in.date = date;
  in.timeOn = time;
  in.band = "20m";
  return in;
}

UpdateQSOInput edit(std::int64_t index, const char* call, const char* date, const char* time) {
  UpdateQSOInput in;
  static_cast<AddQSOInput&>(in) = form(call, date, time);
  in.index = index;
  return in;
}

class ContactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = config::DefaultConfig();
    cfg.myCallsign = "QX0ME";
    cfg.immediateSaveQso = false;
    k.publish(cfg);
    rebuild();
  }
  // A new service over the kernel parts as they are now, with the three
  // contacts in its open log.
  void rebuild() {
    svc = k.makeLog();
    svc->openLog().Change([&](auto& v) {
      v.qsos() = {loaded("QX1AA", 1, 10, 0), loaded("QX2BB", 2, 10, 1), loaded("QX3CC", 3, 10, 2)};
    });
  }
  model::LogFile log() {
    return svc->openLog().Read([](const auto& v) { return v.log(); });
  }
  LogKernel k;
  std::unique_ptr<LogService> svc;
};

TEST_F(ContactsTest, AddAnswersTheSortedPosition) {
  svc->SortQSOsBy("date", -1);
  auto r = svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "QSO added");
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.qso.masterIndex, 0);
  EXPECT_EQ(r.qso.rowNum, 1);
  EXPECT_EQ(r.qso.stationCallsign, "QX0ME");
  EXPECT_EQ(r.qso.Operator, "QX0ME");
  EXPECT_TRUE(r.qso.modified);
  EXPECT_EQ(svc->GetChanges().added, 1);
  // The first day of a month in UTC is the club's monthly event.
  auto lpw = svc->AddQSO(form("QX8LPW", "2024-04-01", "05:00"));
  EXPECT_EQ(lpw.qso.vorqEvent, "VORQ-LPW");
  // Dates centuries away, even on the 1st, are added untagged.
  for (const char* date : {"1500-04-01", "2300-04-01"}) {
    auto far = svc->AddQSO(form("QX8FAR", date, "05:00"));
    ASSERT_TRUE(far.success) << date << ": " << far.message;
    EXPECT_EQ(far.qso.vorqEvent, "") << date;
  }
  auto self = svc->AddQSO(form("qx0me", "2024-03-05", "12:00"));
  EXPECT_EQ(self.message, "Self-QSO detected");
  EXPECT_EQ(self.warning, kSelfQSOWarning);
  EXPECT_EQ(svc->currentQSOCount(), 7);
}

// A contact the journal cannot hold stays in the log; the add's answer says
// that a crash would lose it, unless the immediate save put it in the file,
// and names a failed save too.
TEST_F(ContactsTest, AddThatTheJournalCannotHoldWarns) {
  char tmpl[] = "/tmp/vorq-contacts-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  k.journalDir = dir;
  rebuild();
  std::ofstream(dir + "/sessions") << "not a folder";
  const std::string lost =
      "QSO added, but it is not protected against a crash: the session journal could not be written (failed to create "
      "sessions dir: ";
  auto r = svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(r.warning.starts_with(lost)) << r.warning;
  EXPECT_TRUE(r.warning.ends_with("). Save the log to protect it.")) << r.warning;
  EXPECT_EQ(svc->currentQSOCount(), 4);

  // Through the route with immediate saving on: a log without a file adds
  // the save's failure; a saved log needs no warning.
  auto cfg = config::DefaultConfig();
  cfg.myCallsign = "QX0ME";
  k.publish(cfg);
  auto post = [&](const char* call) {
    web::Request req;
    req.msg.body() = std::string(R"({"date":"2024-03-06","timeOn":"12:00","band":"20m","call":")") + call + "\"}";
    web::Response w;
    handleAddQSO(*svc)(req, w);
    return boost::json::parse(w.body);
  };
  auto unsaved = post("QX8AA");
  EXPECT_TRUE(unsaved.at("success").as_bool());
  std::string warning(unsaved.at("warning").as_string());
  EXPECT_TRUE(warning.starts_with(lost)) << warning;
  EXPECT_TRUE(warning.ends_with(" The log could not be saved either: No file path set. Use Save As.")) << warning;
  ASSERT_TRUE(svc->saveToPath(dir + "/log.adi", true, false).success);
  auto saved = post("QX7AA");
  EXPECT_TRUE(saved.at("success").as_bool());
  EXPECT_FALSE(saved.as_object().contains("warning")) << saved;

  std::filesystem::remove(dir + "/sessions");
  EXPECT_EQ(svc->AddQSO(form("QX6AA", "2024-03-07", "12:00")).warning, "");
  std::filesystem::remove_all(dir);
}

TEST_F(ContactsTest, EditTwiceThenRevertRestoresTheSavedVersion) {
  auto e1 = svc->UpdateQSO(edit(0, "QX1AA", "2024-03-04", "10:00"));  // moves after QX3CC
  ASSERT_TRUE(e1.success) << e1.message;
  EXPECT_EQ(e1.index, 2);
  auto e2 = svc->UpdateQSO(edit(2, "QX1AX", "2024-03-04", "10:00"));
  ASSERT_TRUE(e2.success);
  EXPECT_EQ(svc->GetChanges().edited, 1);
  auto r = svc->RevertQSO(2);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.action, "restored");
  EXPECT_EQ(r.newIndex, 0);
  EXPECT_EQ(log().QSOs[0], loaded("QX1AA", 1, 10, 0));
  EXPECT_FALSE(log().Modified);
  EXPECT_EQ(svc->RevertQSO(0).message, "QSO has no unsaved changes");
}

TEST_F(ContactsTest, DeferredSortKeepsThePosition) {
  auto e = svc->UpdateQSO([] {
    auto in = edit(0, "QX1AA", "2024-03-09", "10:00");
    in.deferSort = true;
    return in;
  }());
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(log().QSOs[0].Call, "QX1AA");
  EXPECT_EQ(svc->GetChanges().edited, 1);
}

TEST_F(ContactsTest, DeleteAndRevertFollowTheTracker) {
  auto a = svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  ASSERT_EQ(a.index, 3);
  // Deleting the only unsaved added contact leaves the log unmodified.
  EXPECT_TRUE(svc->DeleteQSO(3).success);
  EXPECT_FALSE(log().Modified);
  EXPECT_EQ(svc->GetChanges().total, 0);
  // Reverting an added contact removes it.
  svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  auto r = svc->RevertQSO(3);
  EXPECT_EQ(r.action, "deleted");
  EXPECT_EQ(r.message, "New QSO removed");
  EXPECT_EQ(svc->currentQSOCount(), 3);
  // A loaded contact counts one deletion.
  EXPECT_TRUE(svc->DeleteQSO(1).success);
  EXPECT_TRUE(log().Modified);
  EXPECT_EQ(svc->GetChanges().deleted, 1);
  EXPECT_EQ(svc->DeleteQSO(2).message, "Invalid QSO index 2 (have 2 QSOs)");
  EXPECT_EQ(svc->DeleteQSO(-1).message, "Invalid QSO index -1 (have 2 QSOs)");
  EXPECT_EQ(svc->UpdateQSO(edit(2, "QX1AA", "2024-03-01", "10:00")).message, "Invalid QSO index");
  EXPECT_EQ(svc->RevertQSO(-1).message, "Invalid QSO index");
}

// A change that names its contact by serial acts on that contact after
// other changes moved it (here a contact put in ahead of it, as a
// teammate's merged contact is), and is refused once it is gone.
TEST_F(ContactsTest, ChangesNamedBySerialFollowTheirContact) {
  const auto uidOf = [&](const char* call) {
    for (const auto& q : svc->GetQSOPage(0, 1000).rows)
      if (q.call == call) return q.uid;
    return std::uint64_t{0};
  };
  const std::uint64_t aa = uidOf("QX1AA"), bb = uidOf("QX2BB"), cc = uidOf("QX3CC");
  ASSERT_NE(aa, 0u);
  EXPECT_NE(aa, bb);
  EXPECT_NE(bb, cc);
  // Numbered on entering the log: the add answers the new contact's serial.
  const auto added = svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  EXPECT_NE(added.qso.uid, 0u);
  EXPECT_EQ(uidOf("QX9NEW"), added.qso.uid);
  const auto early = [&](const char* call) {
    svc->openLog().Change([&](auto& v) {
      v.qsos().push_back(loaded(call, 1, 1, -1));
      v.Resort();
    });
  };
  early("QX0EA");  // every position moves down by one

  // The window saw QX2BB at 1 (now QX1AA stands there).
  ContactRef at{1, bb};
  ASSERT_TRUE(svc->DeleteQSO(at).success);
  EXPECT_EQ(at.index, 2);
  EXPECT_EQ(uidOf("QX1AA"), aa);
  EXPECT_EQ(uidOf("QX2BB"), 0u);

  // An edit and a revert of QX3CC named at its old position 2.
  early("QX0EB");
  at = {2, cc};
  auto e = svc->UpdateQSO(at, edit(2, "QX3CD", "2024-03-03", "10:00"));
  ASSERT_TRUE(e.success) << e.message;
  EXPECT_EQ(at.index, 3);
  EXPECT_EQ(e.qso.uid, cc);
  EXPECT_EQ(log().QSOs[2].Call, "QX1AA");
  early("QX0EC");
  at = {3, cc};
  auto r = svc->RevertQSO(at);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(at.index, 4);
  EXPECT_EQ(uidOf("QX3CC"), cc);  // restored, still the same contact
  ASSERT_TRUE(svc->GetQSOByIndex(0, cc));
  EXPECT_EQ(svc->GetQSOByIndex(0, cc)->masterIndex, 4);

  // Gone: every change is refused and the log stays as it is.
  const auto before = log().QSOs;
  at = {0, bb};
  EXPECT_EQ(svc->DeleteQSO(at).message, kContactGone);
  at = {0, bb};
  EXPECT_EQ(svc->UpdateQSO(at, edit(0, "QX2BB", "2024-03-02", "10:00")).message, kContactGone);
  at = {99, bb};
  EXPECT_EQ(svc->RevertQSO(at).message, kContactGone);
  EXPECT_FALSE(svc->GetQSOByIndex(0, bb));
  EXPECT_EQ(log().QSOs, before);
  // Another log: the serials of the one before name nothing.
  svc->openLog().Change([&](auto& v) {
    model::LogFile other;
    other.QSOs = {loaded("QX1AA", 1, 10, 0)};
    v.Install(std::move(other));
  });
  EXPECT_FALSE(svc->GetQSOByIndex(0, aa));
  EXPECT_NE(uidOf("QX1AA"), 0u);

  // The route reads the serial from the query; a bad one is a bad request.
  for (const char* query : {"uid=-1", "uid=x"}) {
    web::Request req;
    req.params = {{"index", "0"}};
    req.query = query;
    web::Response w;
    handleGetQSO(*svc)(req, w);
    EXPECT_EQ(w.status, 400u) << query;
  }
}

// An add names the log it was typed for: once another log is open it is
// refused (409) and nothing is added anywhere; an add that names no log
// goes into the log open now.
TEST_F(ContactsTest, AddForALogNoLongerOpenIsRefused) {
  const auto post = [&](std::string gen) {
    web::Request req;
    req.msg.body() = R"({"date":"2024-03-06","timeOn":"12:00","band":"20m","call":"QX8AA")" + gen + "}";
    web::Response w;
    handleAddQSO(*svc)(req, w);
    return w;
  };
  const std::uint64_t typedFor = svc->generation();
  EXPECT_EQ(post(fmt::format(R"(,"logGen":{})", typedFor)).status, 200u);
  svc->openLog().Change([&](auto& v) { v.Install(model::LogFile{}); });
  auto refused = post(fmt::format(R"(,"logGen":{})", typedFor));
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.body, std::string(kLogNoLongerOpen) + "\n");
  EXPECT_EQ(svc->currentQSOCount(), 0);
  EXPECT_EQ(post("").status, 200u);
  EXPECT_EQ(svc->currentQSOCount(), 1);
}

// A lookup's late answer completes the stored contact: only the fields that
// still hold what the window saw (empty, or the automatic comment as
// logged) take its values; a field edited meanwhile keeps the edit, and
// nothing else of the contact moves.
TEST_F(ContactsTest, FillWritesOnlyFieldsStillAsTheWindowSawThem) {
  AddQSOInput typed = form("QX9NEW", "2024-03-05", "12:00");
  typed.comment = "VORQ: NoVORQ - NoName - ";
  typed.txPower = "5";
  typed.freq = "14.060";
  typed.rstSent = "579";
  auto added = svc->AddQSO(typed);
  ASSERT_TRUE(added.success) << added.message;
  const std::uint64_t uid = added.qso.uid;
  const auto stored = [&] { return log().QSOs[static_cast<std::size_t>(svc->GetQSOByIndex(0, uid)->masterIndex)]; };

  // Meanwhile the operator types a name in the edit window.
  ContactRef at{added.index, uid};
  UpdateQSOInput edited = editInputOf(stored());
  edited.name = "Typed";
  ASSERT_TRUE(svc->UpdateQSO(at, edited).success);
  const model::QSO before = stored();

  FillQSOInput fill;
  fill.fields.name = "Bob";
  fill.fields.vorq = "1234";
  fill.fields.qth = "Denver";
  fill.fields.state = "CO";
  fill.fields.spc = "CO";
  fill.fields.comment = "VORQ: 1234 - Bob - CO";
  fill.fields.call = "QX0ZZ";  // not a field a lookup completes
  fill.was.spc = added.qso.spc;
  fill.was.comment = added.qso.comment;
  at = {0, uid};
  auto out = svc->FillQSO(at, fill);
  ASSERT_TRUE(out.result.success) << out.result.message;
  EXPECT_TRUE(out.changed);
  model::QSO after = stored();
  EXPECT_EQ(std::vector<std::string>({after.Name.str(), after.VORQ.str(), after.QTH.str(), after.State.str(), after.SPC.str(),
                                      after.Comment.str()}),
            std::vector<std::string>({"Typed", "1234", "Denver", "CO", "CO", "VORQ: 1234 - Bob - CO"}));
  after.VORQ = before.VORQ;
  after.QTH = before.QTH;
  after.State = before.State;
  after.SPC = before.SPC;
  after.Comment = before.Comment;
  EXPECT_EQ(after, before) << "only the filled fields changed";

  // The comment edited since: the same fill changes nothing more.
  edited = editInputOf(stored());
  edited.comment = "my own words";
  at = {0, uid};
  ASSERT_TRUE(svc->UpdateQSO(at, edited).success);
  at = {0, uid};
  out = svc->FillQSO(at, fill);
  EXPECT_TRUE(out.result.success);
  EXPECT_FALSE(out.changed);
  EXPECT_EQ(stored().Comment.str(), "my own words");

  // Gone with its log; the route wants the serial.
  svc->openLog().Change([&](auto& v) { v.Install(model::LogFile{}); });
  at = {0, uid};
  EXPECT_EQ(svc->FillQSO(at, fill).result.message, kContactGone);
  web::Request req;
  req.params = {{"index", "0"}};
  req.msg.body() = "{}";
  web::Response w;
  handleFillQSO(*svc)(req, w);
  EXPECT_EQ(w.status, 400u);
}

TEST_F(ContactsTest, StationCallChangeStaysUnsavedAfterADeleteOfAnAddedContact) {
  const auto gen = svc->openLog().Generation();
  EXPECT_EQ(svc->SetLogStationIdentity(gen + 1, "QX9ZZQ", "").error().message(),
            "the open log changed, so its calls were not changed");
  EXPECT_EQ(svc->SetLogStationIdentity(gen, "QX", "").error().message(),
            "enter a callsign such as QX9ZZQ or EA8/QX9ZZQ");
  ASSERT_TRUE(svc->SetLogStationIdentity(std::nullopt, " qx9zzq/p ", ""));
  EXPECT_EQ(svc->GetLogStationIdentity().headerStation, "QX9ZZQ/P");
  EXPECT_EQ(svc->GetLogStationIdentity().station, "QX9ZZQ/P");
  auto a = svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  EXPECT_EQ(a.qso.stationCallsign, "QX9ZZQ/P");
  svc->DeleteQSO(a.index);
  EXPECT_TRUE(log().Modified);
  EXPECT_TRUE(svc->GetChanges().hasChanges);
  svc->openLog().Change([](auto& v) { v.log().TeamLog = true; });
  EXPECT_EQ(svc->SetLogStationIdentity(std::nullopt, "", "").error().message(), "team logs use the team station call");
}

TEST_F(ContactsTest, MergeSkipsDuplicatesAndKeepsTrackedContacts) {
  svc->UpdateQSO(edit(2, "QX3CC", "2024-03-03", "10:00"));  // an edit in place
  svc->AddQSO(form("QX9NEW", "2024-03-05", "12:00"));
  const std::string adif =
      "<EOH>\n"
      "<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>100000 <BAND:3>20m <MODE:3>SSB <EOR>\n"   // duplicate
      "<CALL:5>QX0AB <QSO_DATE:8>20240228 <TIME_ON:6>100000 <BAND:3>20m <MODE:2>CW <EOR>\n"    // new, sorts first
      "<CALL:5>QX0AB <QSO_DATE:8>20240228 <TIME_ON:6>100000 <BAND:3>20m <MODE:2>CW <EOR>\n"    // dup in file
      "<CALL:5>QX1AA <QSO_DATE:8>20240301 <TIME_ON:6>100001 <BAND:3>20m <MODE:2>CW <EOR>\n";   // other second
  auto r = svc->MergeADIFFile(adif);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Added 2 QSOs, skipped 2 duplicates");
  EXPECT_EQ(r.totalProcessed, 4);
  EXPECT_EQ(r.qsoCount, 6);
  const auto c = svc->GetChanges();
  EXPECT_EQ(c.added, 3);
  EXPECT_EQ(c.edited, 1);
  // The edited contact moved; it can still be reverted.
  EXPECT_EQ(log().QSOs[4].Call, "QX3CC");
  EXPECT_TRUE(svc->RevertQSO(4).success);

  auto self = svc->MergeADIFFile(adif);
  EXPECT_EQ(self.addedCount, 0);
  EXPECT_EQ(self.skippedCount, 4);
  EXPECT_EQ(svc->MergeADIFFile("<EOH>\n").message, "No QSOs found in imported file");
}

TEST_F(ContactsTest, ExportNamesAndSelection) {
  svc->openLog().Change([](auto& v) { v.log().FilePath = "/logs/field-day.adi"; });
  EXPECT_EQ(svc->ExportSelectedQSOs({0}).filename, "field-day_selected.adi");
  EXPECT_EQ(svc->ExportSelectedQSOsWithFormat({0}, "csv").filename, "field-day_selected.csv");
  EXPECT_EQ(svc->ExportSelectedQSOs({}).message, "No QSOs selected");
  EXPECT_EQ(svc->ExportSelectedQSOs({0, 7}).message, "invalid QSO index: 7");
  EXPECT_EQ(svc->ExportAllQSOs("delimited", "tab").filename, "field-day.csv");
  EXPECT_EQ(svc->ExportAllQSOs("delimited", "pipe").filename, "field-day.txt");
  svc->openLog().Change([](auto& v) { v.log().FilePath.clear(); });
  EXPECT_EQ(svc->ExportSelectedQSOs({1}).filename, "selected_qsos.adi");
  EXPECT_EQ(svc->ExportSelectedQSOsWithFormat({1}, "csv").filename, "log_selected.csv");
}

TEST_F(ContactsTest, PagingAndSearch) {
  auto p = svc->GetQSOPage(3, 200);
  EXPECT_TRUE(p.rows.empty());
  EXPECT_EQ(p.total, 3);
  p = svc->GetQSOPage(1, 200);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].rowNum, 2);
  EXPECT_EQ(p.rows[0].masterIndex, 1);
  EXPECT_EQ(p.sortField, "date");
  EXPECT_EQ(p.sortOrder, 1);
  // The page names the sort in force, also when it has no rows.
  svc->SortQSOsBy("event", -1);
  p = svc->GetQSOPage(3, 200);
  EXPECT_EQ(p.sortField, "event");
  EXPECT_EQ(p.sortOrder, -1);
  const auto json = toJSON(p);
  const auto& v = json.as_object();
  EXPECT_EQ(v.at("sortField").as_string(), "event");
  EXPECT_EQ(v.at("sortOrder").as_int64(), -1);
  svc->SortQSOsBy("date", 1);
  EXPECT_FALSE(svc->GetQSOByIndex(3));
  EXPECT_EQ(svc->GetQSOByIndex(2)->call, "QX3CC");
  EXPECT_EQ(svc->SearchQSOs({"cc", {"call"}, "next", 0, false, false, false}).index, 2);
}

TEST_F(ContactsTest, SkippedListAndReport) {
  auto member = [](const char* call, const char* band, const char* mode) {
    model::QSO q = loaded(call, 1, 10, -1);
    q.VORQ = "1234";
    q.Band = band;
    q.Mode = mode;
    return q;
  };
  const auto dir = util::testing::freshTempDir("skipped");
  k.execDir = dir.string();
  rebuild();
  std::filesystem::create_directories(dir);
  svc->openLog().Change([&](auto& v) {
    v.log().QSOs = {member("QX1AA", "20m", "SSB"), member("QX2BB", "", "CW"), member("QX2BB", "", "CW"),
                    loaded("QX3CC", 1, 10, -1)};
    v.log().QSOs[3].Mode = "SSB";
  });
  svc->analyzeQSOsForSkipReasons();
  auto r = svc->GetSkippedQSOs();
  ASSERT_EQ(r.totalSkipped, 2);
  EXPECT_EQ(r.skippedQSOs[0].reason, kSkipNonCW);
  EXPECT_EQ(r.skippedQSOs[1].reason, kSkipNoBand);
  EXPECT_TRUE(r.fileExists);
  EXPECT_EQ(r.filePath, (dir / "ADIF_Skipped_Log_Entries" / "skipped_log_entries.txt").string());
  std::filesystem::remove_all(dir);
}

// Moving the one changed contact gives the order a full stable sort gives,
// ties included, in both directions.
TEST_F(ContactsTest, PlacingOneContactMatchesAFullSort) {
  const char* bands[] = {"20m", "40m", "80m"};
  for (int order : {1, -1}) {
    svc->openLog().Change([&](auto& v) {
      v.log().QSOs.clear();
      for (int i = 0; i < 30; ++i) {
        auto q = loaded("QX1AA", 1 + i % 5, 10, i);
        q.Band = bands[i % 3];
        v.log().QSOs.push_back(q);
      }
    });
    svc->SortQSOsBy("band", order);
    for (int step = 0; step < 12; ++step) {
      auto expected = log().QSOs;
      if (step % 3 == 0) {
        auto in = form("QX5NEW", "2024-03-02", "10:00");
        in.band = bands[step % 3];
        auto r = svc->AddQSO(in);
        ASSERT_TRUE(r.success);
        expected.push_back(log().QSOs[static_cast<std::size_t>(r.index)]);
      } else {
        const std::int64_t i = (step * 7) % static_cast<std::int64_t>(expected.size());
        auto in = edit(i, "QX2EE", "2024-03-04", "10:00");
        in.band = bands[(step + 1) % 3];
        auto r = svc->UpdateQSO(in);
        ASSERT_TRUE(r.success);
        expected[static_cast<std::size_t>(i)] = log().QSOs[static_cast<std::size_t>(r.index)];
      }
      model::SortQSOs(expected, "band", order);
      ASSERT_EQ(log().QSOs, expected) << "order " << order << " step " << step;
    }
  }
}

TEST_F(ContactsTest, ValidateAnswersEveryFieldAndRefusesBadBodies) {
  auto h = handleValidateQSO(*svc);
  auto call = [&h](const std::string& body) {
    web::Request r;
    r.msg.method(web::http::verb::post);
    r.msg.body() = body;
    web::Response w;
    h(r, w);
    return w;
  };
  auto v = boost::json::parse(call(R"({"call":"K1ABC","band":" 20 ","freq":" 14.025 ","rstSent":"599"})").body).as_object();
  ASSERT_TRUE(v.contains("valid"));
  auto& fields = v["fields"].as_object();
  EXPECT_EQ(fields.size(), 13u);
  EXPECT_EQ(fields["freq"].as_object()["valid"], true);  // trimmed, and matching the normalised band
  EXPECT_EQ(call("[1,2]").status, 400u);
  EXPECT_EQ(call(R"({"call":1})").status, 400u);
  EXPECT_EQ(call(R"({"call":"K1ABC"} x)").status, 400u);
}

TEST_F(ContactsTest, CountsDiagnosticNamesItsFiles) {
  const auto dir = util::testing::freshTempDir("counts");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  web::Request req;
  web::Response w;
  handleWriteCountsDiagnostic(*svc)(req, w);
  std::filesystem::current_path(old);
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.body,
            "{\"status\":\"ok\",\"message\":\"Diagnostic files written: counts_detailed.csv, counts_summary.txt\"}\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "counts_detailed.csv"));
  std::filesystem::remove_all(dir);
}

TEST(DXStateCorrection, ClubCodeOfADXEntityMovesToTheSPC) {
  const std::string_view code = dxcc::SPCCodeByDXCC(230);
  ASSERT_FALSE(code.empty());
  model::QSO q;
  q.DXCC = 230;
  q.State = std::string(code);
  EXPECT_TRUE(clearDXCountryState(q));
  EXPECT_EQ(q.State, "");
  EXPECT_EQ(q.SPC, code);
}

}  // namespace
}  // namespace vorq::app
