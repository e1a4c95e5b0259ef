/*
 * Exercises the bookkeeping of which contacts were added, edited or deleted since a log was
 * loaded. Marks are positions in the list, so the tests change or sort a small log and tell the
 * tracker of the same step; a sort reaches it as an index map through RemapAfterSort. Edited
 * contacts also have a copy from before the edit, found by the contact's OriginalIndex. Results
 * are compared as sets of positions, as counts and as the answer to whether the log is still
 * modified.
 */
#include "logstore/change_tracker.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "model/sort.hpp"

namespace vorq::logstore {
namespace {

using model::QSO;

QSO Contact(const std::string& call, int day, std::int64_t originalIndex) {
  QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2026, 3, static_cast<unsigned>(day));
  q.OriginalIndex = originalIndex;
  return q;
}

// A log of four loaded contacts sorted by date: A1 B2 C3 D4.
std::vector<QSO> Loaded() {
  return {Contact("A", 1, 0), Contact("B", 2, 1), Contact("C", 3, 2), Contact("D", 4, 3)};
}

// Adds a contact the way the tracker needs it: mark, append, sort, then remap, so that the mark
// ends up where the sort put the contact.
void Add(std::vector<QSO>& log, ChangeTracker& t, QSO q, std::string_view field = "date") {
  // The size before the push is the index the new contact is about to get.
  t.MarkAdded(log.size());
  log.push_back(std::move(q));
  t.RemapAfterSort(model::SortQSOsWithIndexMap(log, field, 1));
}

// Answers log.size() when the call is not found, an index that no contact has.
std::size_t PositionOf(const std::vector<QSO>& log, const std::string& call) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].Call == call) return i;
  return log.size();
}

TEST(ChangeTracker, AddedPositionsFollowResorts) {
  auto log = Loaded();
  ChangeTracker t;
  // Each add sorts by call, so marks set earlier have to move: M lands ahead of Z, and 0 ahead of
  // the loaded A. The last sort by date then puts the three behind D, at 4, 5 and 6.
  for (auto [call, day] : {std::pair{"Z", 5}, {"M", 6}, {"0", 7}}) Add(log, t, Contact(call, day, -1), "call");
  t.RemapAfterSort(model::SortQSOsWithIndexMap(log, "date", 1));
  EXPECT_EQ(t.Counts().added, 3);
  EXPECT_EQ(t.AddedPositions(), (std::set<std::size_t>{PositionOf(log, "Z"), PositionOf(log, "M"), PositionOf(log, "0")}));
}

TEST(ChangeTracker, EditsKeepFirstCopyAndAddedStaysAdded) {
  auto log = Loaded();
  ChangeTracker t;
  Add(log, t, Contact("N", 9, -1));
  std::size_t n = PositionOf(log, "N");
  // An added contact has no loaded state to go back to, so editing it leaves it counted as added
  // only.
  t.MarkEdited(n, log[n]);
  EXPECT_EQ(t.Counts().edited, 0);
  EXPECT_TRUE(t.IsAdded(n));

  // The copy is taken before the change. The second edit passes a copy that already says "first",
  // and the tracker must ignore it in favour of the one with the empty comment.
  QSO before = log[1];
  log[1].Comment = "first";
  t.MarkEdited(1, before);
  QSO between = log[1];
  log[1].Comment = "second";
  t.MarkEdited(1, between);
  EXPECT_EQ(t.Counts().edited, 1);
  // Taking the original also ends the edited mark: the count falls to 0 and a second call finds
  // nothing.
  auto original = t.TakeOriginal(1, log[1].OriginalIndex);
  ASSERT_TRUE(original);
  EXPECT_EQ(original->Comment, "");
  EXPECT_EQ(t.Counts().edited, 0);
  EXPECT_FALSE(t.TakeOriginal(1, log[1].OriginalIndex));
}

TEST(ChangeTracker, DeletionsShiftAndCount) {
  auto log = Loaded();
  ChangeTracker t;
  t.MarkEdited(2, log[2]);
  t.MarkEdited(3, log[3]);
  Add(log, t, Contact("N", 9, -1));  // position 4
  // Deleting the added contact leaves no trace.
  EXPECT_TRUE(t.MarkDeleted(4));
  EXPECT_EQ(t.Counts().added, 0);
  EXPECT_EQ(t.Counts().deleted, 0);
  // Deleting an edited loaded contact moves it from edited to deleted.
  t.MarkDeleted(2);
  EXPECT_EQ(t.Counts().edited, 1);
  EXPECT_EQ(t.Counts().deleted, 1);
  EXPECT_EQ(t.EditedPositions(), (std::set<std::size_t>{2}));  // 3 moved down
  // Deleting position 0 moves every higher mark down; the pre-edit copy stays.
  t.MarkDeleted(0);
  EXPECT_EQ(t.EditedPositions(), (std::set<std::size_t>{1}));
  // The 2 is the OriginalIndex of C, not a position: after two deletions only B and D are left, at
  // 0 and 1. The total of 3 is D edited plus C and A deleted.
  EXPECT_TRUE(t.Original(2));
  EXPECT_EQ(t.Counts().total(), 3);
}

// Removing several contacts at once leaves the marks and counts that
// removing them one by one (highest first) leaves.
TEST(ChangeTracker, RemovingManyAtOnceIsRemovingEachInTurn) {
  // Builds the same starting marks for each comparison: 0, 2 and 3 edited, 1 untouched, 4 to 8
  // added. The added positions lie beyond the four contacts of the log, which is enough because
  // only marks are compared.
  const auto marked = [] {
    auto t = std::make_unique<ChangeTracker>();
    auto log = Loaded();
    for (std::size_t i : {0, 2, 3}) t->MarkEdited(i, log[i]);
    for (std::size_t n = 4; n < 9; ++n) t->MarkAdded(n);  // 4..8 added
    t->Recount();
    return t;
  };
  for (const std::vector<std::size_t>& removed :
       {std::vector<std::size_t>{0}, {1, 5}, {0, 2, 4, 8}, {3, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}) {
    // With false, the lists also hold positions of loaded contacts, so both ways of forgetting
    // must agree on those too.
    for (bool count : {true, false}) {
      auto all = marked(), each = marked();
      const bool modified = count ? all->MarkDeletedAll(removed) : all->ForgetAddedAll(removed);
      bool last = true;
      // Going from the highest position down keeps the lower ones valid: with {1, 5}, removing 1
      // first would turn 5 into 4. The answer of the last removal is the one the single call has
      // to match.
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) last = count ? each->MarkDeleted(*it) : each->ForgetAdded(*it);
      const auto what = ::testing::PrintToString(removed) + (count ? " deleted" : " forgotten");
      EXPECT_EQ(modified, last) << what;
      EXPECT_EQ(all->AddedPositions(), each->AddedPositions()) << what;
      EXPECT_EQ(all->EditedPositions(), each->EditedPositions()) << what;
      EXPECT_EQ(all->Counts().added, each->Counts().added) << what;
      EXPECT_EQ(all->Counts().edited, each->Counts().edited) << what;
      EXPECT_EQ(all->Counts().deleted, each->Counts().deleted) << what;
    }
  }
}

TEST(ChangeTracker, ShortMapDropsMarks) {
  ChangeTracker t;
  t.MarkAdded(5);
  t.MarkEdited(1, Contact("A", 1, 0));
  // The map covers two positions and swaps them: the edit at 1 moves to 0, while the added mark at
  // 5 has no entry and is dropped.
  t.RemapAfterSort({1, 0});
  EXPECT_EQ(t.Counts().added, 0);
  EXPECT_EQ(t.EditedPositions(), (std::set<std::size_t>{0}));
}

TEST(ChangeTracker, AllUndoneIsClean) {
  auto log = Loaded();
  ChangeTracker t;
  Add(log, t, Contact("N", 9, -1));
  // The answer tells whether the log is still modified, so undoing the only change gives false.
  EXPECT_FALSE(t.ForgetAdded(PositionOf(log, "N")));
  EXPECT_EQ(t.Counts().total(), 0);
  EXPECT_FALSE(t.StillModified());
}

TEST(ChangeTracker, RecoveredLogStaysModifiedUntilReset) {
  auto log = Loaded();
  ChangeTracker t;
  t.ResetToRecovered(40);
  EXPECT_EQ(t.Counts().added, 40);
  Add(log, t, Contact("N", 9, -1));
  // The count is 1 and not 41: once a position is marked, the recovered contacts no longer show in
  // the counts, and only StillModified remembers them.
  EXPECT_EQ(t.Counts().added, 1);
  // Reverting that add brings the counts to zero, yet the recovered contacts
  // are still unsaved.
  EXPECT_TRUE(t.ForgetAdded(PositionOf(log, "N")));
  EXPECT_TRUE(t.StillModified());
  t.Reset();
  EXPECT_FALSE(t.StillModified());
}

}  // namespace
}  // namespace vorq::logstore
