#include "logstore/open_log.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/sort.hpp"

namespace vorq::logstore {
namespace {

using model::QSO;

QSO Contact(const std::string& call, unsigned day) {
  QSO q;
  q.Call = call;
  q.Date = model::MakeDate(2026, 3, day);
  return q;
}

std::vector<std::string> Calls(const OpenLog& o) {
  return o.Read([](const auto& v) {
    std::vector<std::string> out;
    for (const auto& q : v.qsos()) out.push_back(q.Call);
    return out;
  });
}

class OpenLogTest : public ::testing::Test {
 protected:
  Journal journal_{Journal::Hooks{}};
  OpenLog open_{journal_};
};

TEST_F(OpenLogTest, InstallStartsANewGenerationWithNothingChanged) {
  const auto before = open_.Generation();
  open_.Change([](auto& v) {
    v.qsos().push_back(Contact("A", 1));
    v.changes().MarkAdded(0);
    v.changes().Recount();
    v.changes().MarkUncountedChange();
  });
  model::LogFile next;
  next.QSOs = {Contact("B", 2)};
  const auto gen = open_.Change([&](auto& v) { return v.Install(std::move(next)); });
  EXPECT_EQ(gen, before + 1);
  EXPECT_EQ(open_.Generation(), gen);
  open_.Read([&](const auto& v) {
    EXPECT_EQ(v.generation(), gen);
    EXPECT_EQ(v.changes().Counts().total(), 0);
    EXPECT_FALSE(v.changes().StillModified());
  });
  EXPECT_EQ(Calls(open_), (std::vector<std::string>{"B"}));
}

// Whoever keeps something computed from the log knows by the change count
// whether it still holds: every change counts, even one that ends up
// changing nothing; reading does not.
TEST_F(OpenLogTest, EveryChangeIsCountedAndNoRead) {
  const auto start = open_.ChangeCount();
  Calls(open_);
  EXPECT_EQ(open_.ChangeCount(), start);
  open_.Change([](auto& v) { v.qsos().push_back(Contact("A", 1)); });
  open_.Change([](auto&) {});
  open_.Change([](auto& v) { return v.Install(model::LogFile{}); });
  EXPECT_EQ(open_.ChangeCount(), start + 3);
}

// A log installed in any order is checked before one contact is placed by
// search: out of order, the whole list is sorted; the tracker follows the
// contacts either way.
TEST_F(OpenLogTest, PlacingOneContactSortsAnInstalledListThatIsOutOfOrder) {
  for (const bool sortedAlready : {false, true}) {
    SCOPED_TRACE(sortedAlready);
    model::LogFile log;
    log.QSOs = sortedAlready ? std::vector<QSO>{Contact("A", 1), Contact("B", 2), Contact("D", 4)}
                             : std::vector<QSO>{Contact("D", 4), Contact("A", 1), Contact("B", 2)};
    open_.Change([&](auto& v) {
      v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.qsos().push_back(Contact("C", 3));
      v.changes().MarkAdded(3);
      const auto m = v.ResortOne(3);
      EXPECT_EQ(m[3], 2u);
      EXPECT_TRUE(v.changes().IsAdded(2));
      EXPECT_EQ(v.changes().Counts().added, 1);
    });
    EXPECT_EQ(Calls(open_), (std::vector<std::string>{"A", "B", "C", "D"}));
  }
}

// A team log places its contacts of one day by their team ids, wherever they
// arrive: an installed list in arrival order is sorted whole, and a contact
// added after its equals goes before those whose ids follow its own. An own
// log keeps an added contact after its equals.
TEST_F(OpenLogTest, ATeamLogPlacesEqualContactsByTeamID) {
  auto withID = [](const std::string& call, const std::string& id) {
    QSO q = Contact(call, 1);
    q.AppFields.Set(std::string(model::kTeamQSOIDField), id);
    return q;
  };
  for (const bool team : {true, false}) {
    SCOPED_TRACE(team);
    model::LogFile log;
    log.TeamLog = team;
    log.QSOs = {withID("C", "QX7BB-c"), withID("A", "QX7AA-a")};
    open_.Change([&](auto& v) {
      v.Install(std::move(log));
      v.SetSortOrder("date", 1);
      v.qsos().push_back(withID("B", "QX7AA-b"));
      v.changes().MarkAdded(2);
      const auto m = v.ResortOne(2);
      EXPECT_EQ(m[2], team ? 1u : 2u);
      EXPECT_TRUE(v.changes().IsAdded(m[2]));
    });
    EXPECT_EQ(Calls(open_), team ? (std::vector<std::string>{"A", "B", "C"}) : (std::vector<std::string>{"C", "A", "B"}));
  }
}

// After an edit whose re-sort was deferred the order is checked again.
TEST_F(OpenLogTest, AnEditLeftOutOfOrderIsSortedAtTheNextPlacing) {
  open_.Change([](auto& v) {
    v.qsos() = {Contact("A", 1), Contact("B", 2), Contact("C", 3)};
    v.Resort();
    v.qsos()[0].Date = model::MakeDate(2026, 3, 9);  // A now belongs last
    v.MarkOrderUnknown();
    v.qsos().push_back(Contact("D", 4));
    v.ResortOne(3);
  });
  EXPECT_EQ(Calls(open_), (std::vector<std::string>{"B", "C", "D", "A"}));
}

TEST_F(OpenLogTest, SortOrderIsKeptAcrossInstalls) {
  open_.Change([](auto& v) {
    v.qsos() = {Contact("A", 1), Contact("B", 2)};
    v.SetSortOrder("call", -1);
    v.Resort();
  });
  EXPECT_EQ(Calls(open_), (std::vector<std::string>{"B", "A"}));
  open_.Change([](auto& v) { v.Install(model::LogFile{}); });
  open_.Read([](const auto& v) {
    EXPECT_EQ(v.sortField(), "call");
    EXPECT_EQ(v.sortOrder(), -1);
  });
}

// Journal numbers reserved inside changes follow the order of the changes,
// and readers never see a change half made.
TEST_F(OpenLogTest, ChangesAreWholeToReadersAndNumberedInOrder) {
  constexpr int kWriters = 4, kPerWriter = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerWriter; ++i) {
        open_.Change([](auto& v) {
          QSO q = Contact("X", 1);
          q.AppFields.Set("APP_TEST_SEQ", std::to_string(v.ReserveJournalSeq()));
          v.changes().MarkAdded(v.qsos().size());
          v.qsos().push_back(std::move(q));
          v.changes().Recount();
        });
      }
    });
  }
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    for (int i = 0; i < 500; ++i) {
      open_.Read([&](const auto& v) {
        if (v.changes().Counts().added != static_cast<std::int64_t>(v.qsos().size())) torn = true;
      });
    }
  });
  for (auto& t : threads) t.join();
  reader.join();
  EXPECT_FALSE(torn);
  open_.Read([](const auto& v) {
    ASSERT_EQ(v.qsos().size(), static_cast<std::size_t>(kWriters * kPerWriter));
    for (std::size_t i = 0; i < v.qsos().size(); ++i)
      EXPECT_EQ(*v.qsos()[i].AppFields.Find("APP_TEST_SEQ"), std::to_string(i + 1));
  });
}

}  // namespace
}  // namespace vorq::logstore
