#include "app/teams/team_outbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
using vorq::teams::ReplicatedQSO;

OutboxChange change(std::string op, std::string id, std::string adif = "", std::string epoch = "e1") {
  return {std::move(op), std::move(id), std::move(adif), std::move(epoch)};
}

ReplicatedQSO held(std::string id, std::string adif) { return {.id = std::move(id), .adif = std::move(adif)}; }
ReplicatedQSO gone(std::string id) { return {.id = std::move(id), .deleted = true}; }

// The changes waiting, as "op id adif".
std::vector<std::string> waiting(const TeamOutbox& box) {
  std::vector<std::string> out;
  for (const auto& e : box.entries()) out.push_back(e.change.op + " " + e.change.id + " " + e.change.adif);
  return out;
}

class TeamOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorq-team-outbox-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = (dir_ / "VORQ-QDR_2026-03-QX8VQR-20260314.adi").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string log_;
};

TEST_F(TeamOutboxTest, ChangesStayUntilTheRelayHoldsThemAndSurviveARestart) {
  TeamOutbox box = TeamOutbox::Load(log_);
  EXPECT_EQ(TeamOutbox::PathFor(log_), (dir_ / "VORQ-QDR_2026-03-QX8VQR-20260314.outbox.json").string());
  box.add(change("qso-add", "QX7AA-1", "A1"));
  box.add(change("qso-add", "QX7AA-2", "B1"));
  box.markSent(box.entries()[0].serial, 1);
  box.markSent(box.entries()[1].serial, 1);
  box.add(change("qso-edit", "QX7AA-1", "A2"));  // behind the add that was written
  box.add(change("qso-delete", "QX7AA-2"));
  EXPECT_TRUE(box.isDeleted("QX7AA-2"));

  // The relay holds the add of 1 and nothing of 2: only the add goes.
  EXPECT_TRUE(box.settle({held("QX7AA-1", "A1"), held("QX7AA-9", "Z")}));
  EXPECT_THAT(waiting(box), ::testing::ElementsAre("qso-add QX7AA-2 B1", "qso-edit QX7AA-1 A2", "qso-delete QX7AA-2 "));
  // A replica that holds an older state settles nothing.
  EXPECT_FALSE(box.settle({held("QX7AA-2", "B0")}));

  ASSERT_TRUE(box.save());
  TeamOutbox again = TeamOutbox::Load(log_);
  EXPECT_EQ(waiting(again), waiting(box));
  EXPECT_TRUE(again.isDeleted("QX7AA-2"));
  // Read back, nothing counts as written: the first connection sends all.
  ASSERT_NE(again.nextUnsent(), nullptr);
  EXPECT_EQ(again.nextUnsent()->change.id, "QX7AA-2");

  // The delete's echo settles every change of its id; the id stays deleted.
  EXPECT_TRUE(again.settle({gone("QX7AA-2"), held("QX7AA-1", "A2")}));
  EXPECT_TRUE(again.entries().empty());
  EXPECT_TRUE(again.isDeleted("QX7AA-2"));
}

TEST_F(TeamOutboxTest, AnUnsentChangeGivesWayToTheNextOfItsContact) {
  TeamOutbox box = TeamOutbox::Load(log_);
  box.add(change("qso-add", "QX7AA-1", "A1"));
  box.add(change("qso-edit", "QX7AA-1", "A2"));  // still new to the relay
  box.add(change("qso-edit", "QX7AA-2", "B2"));
  box.markSent(box.entries()[1].serial, 3);
  box.add(change("qso-edit", "QX7AA-2", "B3"));  // the written one stays for its echo
  EXPECT_THAT(waiting(box),
              ::testing::ElementsAre("qso-add QX7AA-1 A2", "qso-edit QX7AA-2 B2", "qso-edit QX7AA-2 B3"));
  box.add(change("qso-delete", "QX7AA-1"));
  box.add(change("qso-add", "QX7AA-3", "C1"));
  box.add(change("qso-delete", "QX7AA-3"));
  box.add(change("qso-add", "QX7AA-3", "C1"));  // a revert brings it back
  EXPECT_TRUE(box.isDeleted("QX7AA-1"));
  EXPECT_FALSE(box.isDeleted("QX7AA-3"));
  EXPECT_THAT(waiting(box), ::testing::ElementsAre("qso-edit QX7AA-2 B2", "qso-edit QX7AA-2 B3",
                                                   "qso-delete QX7AA-1 ", "qso-add QX7AA-3 C1"));
}

TEST_F(TeamOutboxTest, ANewConnectionSendsAgainWhatWasNotWrittenOnIt) {
  TeamOutbox box = TeamOutbox::Load(log_);
  box.add(change("qso-edit", "QX7AA-1", "A2"));
  box.add(change("qso-delete", "QX7AA-2"));
  box.add(change("qso-edit", "QX7AA-3", "C2"));
  box.markSent(box.entries()[0].serial, 1);
  box.markSent(box.entries()[1].serial, 2);
  box.markSent(box.entries()[2].serial, 2);
  // Connection 2 of the same event session caught up again: nothing of it
  // goes twice; what went on 1 goes again.
  EXPECT_FALSE(box.resume("e1", 2));
  ASSERT_NE(box.nextUnsent(), nullptr);
  EXPECT_EQ(box.nextUnsent()->change.id, "QX7AA-1");
  box.markSent(box.nextUnsent()->serial, 2);
  EXPECT_EQ(box.nextUnsent(), nullptr);
  // The relay refused what connection 2 carried: all of it goes again, in
  // order; another connection's refusal changes nothing.
  EXPECT_FALSE(box.unsend(1));
  EXPECT_TRUE(box.unsend(2));
  EXPECT_EQ(box.nextUnsent(), &box.entries()[0]);
  EXPECT_FALSE(box.unsend(2));

  // A new event session: its resync sends the contacts as the log holds
  // them; a delete is still news to it.
  EXPECT_TRUE(box.resume("e2", 3));
  EXPECT_THAT(waiting(box), ::testing::ElementsAre("qso-delete QX7AA-2 "));
  EXPECT_EQ(box.entries()[0].change.epoch, "e2");
  EXPECT_EQ(box.nextUnsent(), &box.entries()[0]);
  box.drop(box.entries()[0].serial);
  EXPECT_TRUE(box.entries().empty());
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(TeamOutboxTest, ADamagedFileIsSetAsideAndWhatItStillHoldsIsKept) {
  const std::string path = TeamOutbox::PathFor(log_);
  TeamOutbox box = TeamOutbox::Load(log_);
  box.add(change("qso-delete", "QX7AA-1"));
  box.add(change("qso-delete", "QX7AA-2"));
  box.add(change("qso-add", "QX7AA-3", "<CALL:4>QX2B<EOR>"));
  box.add(change("qso-edit", "QX7AA-4", "<CALL:4>QX2C<EOR>"));
  ASSERT_TRUE(box.save());
  const std::string whole = readAll(path);
  ASSERT_FALSE(TeamOutbox::Load(log_).damage());

  // Cut short inside the last change: the deletes and the whole changes
  // before it are kept, the damaged file beside the new one, as it was.
  const std::string cut = whole.substr(0, whole.rfind("QX7AA-4"));
  std::ofstream(path, std::ios::trunc | std::ios::binary) << cut;
  TeamOutbox loaded = TeamOutbox::Load(log_);
  ASSERT_TRUE(loaded.damage());
  EXPECT_EQ(loaded.damage()->setAside, fs::path(path).filename().string() + ".damaged");
  EXPECT_EQ(readAll(path + ".damaged"), cut);
  EXPECT_THAT(waiting(loaded), ::testing::ElementsAre("qso-delete QX7AA-1 ", "qso-delete QX7AA-2 ",
                                                      "qso-add QX7AA-3 <CALL:4>QX2B<EOR>"));
  EXPECT_TRUE(loaded.isDeleted("QX7AA-1") && loaded.isDeleted("QX7AA-2"));
  EXPECT_EQ(loaded.damage()->notice(),
            "The team outbox file VORQ-QDR_2026-03-QX8VQR-20260314.outbox.json was damaged; it is kept as "
            "VORQ-QDR_2026-03-QX8VQR-20260314.outbox.json.damaged. Recovered from it: 3 unsent changes and 2 "
            "deleted contacts.");
  // What was recovered is the outbox's file now.
  TeamOutbox again = TeamOutbox::Load(log_);
  EXPECT_FALSE(again.damage());
  EXPECT_EQ(waiting(again), waiting(loaded));

  // Nothing to recover: set aside under the next free name all the same.
  for (const std::string& text : std::vector<std::string>{"not json", "", std::string(300, '\0')}) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    TeamOutbox none = TeamOutbox::Load(log_);
    ASSERT_TRUE(none.damage());
    EXPECT_TRUE(none.entries().empty());
    EXPECT_TRUE(none.deleted().empty());
    EXPECT_EQ(readAll(path + "." + none.damage()->setAside.substr(none.damage()->setAside.rfind('.') + 1)), text);
    EXPECT_THAT(none.damage()->notice(), ::testing::EndsWith("Changes made before the damage may not reach the team."));
  }
  EXPECT_TRUE(fs::exists(path + ".damaged-4"));
}

TEST_F(TeamOutboxTest, FilesOfEitherKeyOrderLoadAndUnknownChangesAreLeftOut) {
  // Written with the changes first, as earlier versions did; changes of no
  // known kind, without an id or without their record are left out.
  std::ofstream(TeamOutbox::PathFor(log_))
      << R"({"pending":[{"op":"qso-move","id":"QX7AA-1"},{"op":"qso-add","id":""},{"op":"qso-add","id":"QX7AA-3"},)"
         R"({"op":"qso-delete","id":"QX7AA-2","epoch":"e1"}],"deleted":["QX7AA-2"]})";
  TeamOutbox box = TeamOutbox::Load(log_);
  EXPECT_FALSE(box.damage());
  EXPECT_THAT(waiting(box), ::testing::ElementsAre("qso-delete QX7AA-2 "));
  EXPECT_TRUE(box.isDeleted("QX7AA-2"));
  ASSERT_TRUE(box.save());
  EXPECT_THAT(readAll(TeamOutbox::PathFor(log_)), ::testing::StartsWith(R"({"deleted":["QX7AA-2"],"pending":[)"));
}

}  // namespace
}  // namespace vorq::app::teams
