#include "app/radio/radio_draft.hpp"

#include <gtest/gtest.h>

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
  // Saved or dropped: nothing is kept, and the file is gone.
  ASSERT_EQ(store.write({"b", 2, "p1", std::nullopt}), true);
  EXPECT_EQ(keptPoll(), "(none)");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store.write({"b", 3, "p1", std::nullopt}), true);  // clearing twice is no error
}

TEST_F(RadioDraftTest, AStartedProgramReadsWhatTheLastOneKept) {
  ASSERT_TRUE(store.write(Typed("a", 9, "650")));
  RadioDraftStore again([this] { return dir_.string(); });
  EXPECT_EQ(again.load()->form.pollMs, "650");
  // Its first write, whatever its number, replaces it.
  ASSERT_EQ(again.write(Typed("c", 1, "600")), true);
  EXPECT_EQ(again.load()->form.pollMs, "600");
}

TEST_F(RadioDraftTest, RefusesWhatItCannotKeepAndReadsNothingFromABadFile) {
  RadioDraftStore nowhere([] { return std::string(); });
  EXPECT_FALSE(nowhere.write(Typed("a", 1, "500")));
  EXPECT_FALSE(nowhere.load());

  auto big = Typed("a", 1, "500");
  big.form->tcpHost.assign(kRadioDraftMaxBytes, 'x');
  EXPECT_FALSE(store.write(big));
  EXPECT_FALSE(fs::exists(file()));

  for (const char* text : {"not json", "[]", R"({"window":"a","seq":1,"form":null})", R"({"form":{"pollMs":5}})"}) {
    spit(file(), text);
    EXPECT_FALSE(store.load()) << text;
  }
  spit(file(), std::string(kRadioDraftMaxBytes + 1, ' '));
  EXPECT_FALSE(store.load());
}

}  // namespace
}  // namespace vorq::app
