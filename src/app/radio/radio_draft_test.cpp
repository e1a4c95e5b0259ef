#include "app/radio/radio_draft.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fileio.hpp"
#include "util/testing.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;
using util::testing::slurp;
using util::testing::spit;

class RadioDraftTest : public util::testing::TempDirTest {
 protected:
  RadioDraftStore store{[this] { return dir_.string(); }};
  fs::path file() const { return dir_ / kRadioDraftFileName; }

  static RadioDraftWrite Typed(std::string window, std::int64_t seq, std::string poll) {
    RadioDraftForm f;
    f.transportType = "rigctld";
    f.tcpHost = "127.0.0.1";
    f.pollMs = std::move(poll);
    f.autoConnect = true;
    return {std::move(window), seq, "p1", f};
  }
  std::string keptPoll() const {
    auto d = store.load();
    return d ? d->form.pollMs : "(none)";
  }
};

TEST_F(RadioDraftTest, KeepsTheNewestWriteOfEachWindowAndClears) {
  EXPECT_EQ(keptPoll(), "(none)");
  ASSERT_EQ(store.write(Typed("a", 1, "7")), true);
  ASSERT_EQ(store.write(Typed("a", 3, "750")), true);
  // A write that was overtaken by a newer one of its window changes nothing.
  EXPECT_EQ(store.write(Typed("a", 2, "75")), false);
  EXPECT_EQ(store.write(Typed("a", 3, "75")), false);
  auto d = store.load();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->profileId, "p1");
  EXPECT_EQ(d->form.tcpHost, "127.0.0.1");
  EXPECT_TRUE(d->form.autoConnect);
  EXPECT_EQ(d->form.pollMs, "750");

  // The next opening starts its own count.
  ASSERT_EQ(store.write(Typed("b", 1, "850")), true);
  EXPECT_EQ(keptPoll(), "850");
  // Saved or dropped: nothing is offered any more.
  ASSERT_EQ(store.write({"b", 2, "p1", std::nullopt}), true);
  EXPECT_EQ(keptPoll(), "(none)");
  EXPECT_EQ(store.write({"b", 3, "p1", std::nullopt}), true);  // clearing twice is no error
}

// The last edit typed wins whatever order the requests arrive in: a late
// write of a window that was open before the newest one is refused, also
// after that one was saved (its edits never come back), and also by the
// program started again on the same folder.
TEST_F(RadioDraftTest, ALateWriteOfAnEarlierWindowNeverWins) {
  ASSERT_EQ(store.write(Typed("w1", 5, "700")), true);
  ASSERT_EQ(store.write(Typed("w2", 1, "800")), true);
  EXPECT_EQ(store.write(Typed("w1", 4, "650")), false);
  EXPECT_EQ(store.write(Typed("w1", 6, "600")), false) << "the earlier window is older whatever its count";
  EXPECT_EQ(keptPoll(), "800");

  ASSERT_EQ(store.write({"w2", 2, "p1", std::nullopt}), true);  // Save & Close
  EXPECT_EQ(store.write(Typed("w1", 7, "650")), false);
  EXPECT_EQ(store.write(Typed("w2", 1, "800")), false);
  EXPECT_EQ(keptPoll(), "(none)");

  // Started again: the clear holds, and the next window is newer than it.
  RadioDraftStore again([this] { return dir_.string(); });
  EXPECT_EQ(again.write(Typed("w2", 1, "800")), false);
  EXPECT_EQ(again.load(), std::nullopt);
  ASSERT_EQ(again.write(Typed("w3", 1, "900")), true);
  EXPECT_EQ(again.load()->form.pollMs, "900");
  EXPECT_EQ(again.write(Typed("w2", 3, "650")), false);
}

TEST_F(RadioDraftTest, AStartedProgramReadsWhatTheLastOneKept) {
  ASSERT_TRUE(store.write(Typed("a", 9, "650")));
  RadioDraftStore again([this] { return dir_.string(); });
  EXPECT_EQ(again.load()->form.pollMs, "650");
  // Its first write, whatever its number, replaces it.
  ASSERT_EQ(again.write(Typed("c", 1, "600")), true);
  EXPECT_EQ(again.load()->form.pollMs, "600");
  // So does a new window's after a draft kept by a version that did not
  // number the openings.
  spit(file(), R"({"window":"old","seq":40,"profileId":"p1","form":{"pollMs":"550"}})");
  RadioDraftStore upgraded([this] { return dir_.string(); });
  EXPECT_EQ(upgraded.load()->form.pollMs, "550");
  ASSERT_EQ(upgraded.write(Typed("d", 1, "500")), true);
  EXPECT_EQ(upgraded.load()->form.pollMs, "500");
}

TEST_F(RadioDraftTest, RefusesWhatItCannotKeepAndReadsNothingFromABadFile) {
  RadioDraftStore nowhere([] { return std::string(); });
  EXPECT_FALSE(nowhere.write(Typed("a", 1, "500")));
  EXPECT_FALSE(nowhere.load());

  auto big = Typed("a", 1, "500");
  big.form->tcpHost.assign(kRadioDraftMaxBytes, 'x');
  auto refused = store.write(big);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kRadioDraftTooLarge));
  EXPECT_TRUE(refused.error().message().starts_with("the unsaved radio settings are too large to keep: "))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with(" bytes, at most 16384")) << refused.error().message();
  EXPECT_FALSE(fs::exists(file()));

  for (const char* text : {"not json", "[]", R"({"window":"a","seq":1,"form":null})", R"({"form":{"pollMs":5}})"}) {
    spit(file(), text);
    EXPECT_FALSE(store.load()) << text;
  }
  spit(file(), std::string(kRadioDraftMaxBytes + 1, ' '));
  EXPECT_FALSE(store.load());
}

// A file that holds no kept record (cut short by a writer that was not
// done, say) is never written over: the next write sets it aside whole.
TEST_F(RadioDraftTest, AnUndecodableFileIsSetAsideBeforeTheNextWrite) {
  const fs::path aside = file().string() + std::string(util::kUnreadableSuffix);
  const std::string cut = R"({"window":"a","opening":1,"seq":4,"profileId":"p1","form":{"pollMs":"7)";
  for (const std::string& bad : {cut, std::string("not json"), std::string(R"({"form":{"pollMs":5}})"),
                                 std::string(kRadioDraftMaxBytes + 1, ' ')}) {
    spit(file(), bad);
    ASSERT_EQ(store.write(Typed("a", 1, "500")), true) << bad.substr(0, 40);
    EXPECT_EQ(keptPoll(), "500");
    EXPECT_EQ(slurp(aside), bad) << bad.substr(0, 40);
  }
  if (::geteuid() != 0) {
    // A file that cannot be read is left as it is, and nothing is kept.
    spit(file(), "mine");
    ::chmod(file().c_str(), 0);
    EXPECT_FALSE(store.write(Typed("b", 1, "600")));
    ::chmod(file().c_str(), 0644);
    EXPECT_EQ(slurp(file()), "mine");
  }
}

}  // namespace
}  // namespace vorq::app
