/*
 * Checks that launch codes work once, expire on time and take their forwarding pages with them.
 * Most tests use a fixture with a hand-moved clock and a callback that records page removals
 * instead of touching files. One test runs on the real clock to see the background sweeper act
 * unasked, and the last writes real pages to a temporary folder and checks their permissions.
 */
#include "web/launch_codes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vorq::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lifetime = LaunchCodes::Lifetime;

// A store on a clock the test moves, recording the pages it removes.
struct Fixture {
  LaunchCodes::TimePoint now{};
  // Guards `removed`, since the sweeper thread may call the callback as well as the test.
  std::mutex mu;
  std::vector<std::string> removed;
  // Declared last so that it is destroyed first: its destructor still calls the callback, which
  // needs `mu` and `removed`.
  LaunchCodes codes{[this] { return now; }, LaunchCodes::kLifetime, [this](const std::string& p) {
                      std::lock_guard l(mu);
                      removed.push_back(p);
                    }};
  std::vector<std::string> removedPages() {
    std::lock_guard l(mu);
    auto r = removed;
    // Sorted because `sweep()` and `clear()` walk the map in the order of the digests, which
    // differs from run to run with the random codes.
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST(LaunchCodes, ACodeIsTradedOnceForItsTarget) {
  Fixture f;
  auto a = f.codes.issue("/logentry.html?dark=0", Lifetime::kShort);
  auto b = f.codes.issue("/notes.html?dark=1", Lifetime::kShort);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(f.codes.pending(), 2u);
  EXPECT_EQ(f.codes.redeem(*b), "/notes.html?dark=1");
  EXPECT_EQ(f.codes.redeem(*b), std::nullopt);
  EXPECT_EQ(f.codes.redeem(*a), "/logentry.html?dark=0");
  EXPECT_EQ(f.codes.redeem(*a), std::nullopt);
  EXPECT_EQ(f.codes.pending(), 0u);
}

TEST(LaunchCodes, UnknownCodesAndForeignTargetsAreRefused) {
  Fixture f;
  auto a = f.codes.issue("/", Lifetime::kUntilUsed);
  ASSERT_TRUE(a);
  // Near misses: an empty code, a wrong one of the right length, one digit too many, the first
  // digit missing and the last digit missing. Each has another digest, so no entry is found.
  for (std::string bad : {std::string(), std::string(64, '0'), *a + "0", a->substr(1), a->substr(0, 63)}) {
    EXPECT_EQ(f.codes.redeem(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(f.codes.pending(), 1u) << "a wrong guess uses up nothing";
  // In turn: empty, no leading slash, a second slash, a full URL, a space, a backslash, a line
  // break and the DEL character, which is the first value refused at the upper end.
  for (const char* target : {"", "logentry.html", "//evil.example/", "http://evil.example/", "/a b", "/a\\b",
                             "/x\n", "/\x7f"}) {
    auto r = f.codes.issue(target, Lifetime::kShort);
    ASSERT_FALSE(r) << target;
    EXPECT_TRUE(r.error().message().starts_with("launch code: not a path of this server: ")) << r.error().message();
  }
  EXPECT_EQ(f.codes.pending(), 1u);
}

TEST(LaunchCodes, ShortCodesExpireAfterFiveMinutesAndHandCodesLiveUntilUsed) {
  Fixture f;
  auto early = f.codes.issue("/a.html", Lifetime::kShort);
  auto late = f.codes.issue("/b.html", Lifetime::kShort);
  auto hand = f.codes.issue("/", Lifetime::kUntilUsed);
  // One second short of the 300 s lifetime, so the code is still good.
  f.now += 299s;
  EXPECT_EQ(f.codes.redeem(*early), "/a.html");
  f.now += 1s;  // 300 s after the issue
  // The first attempt finds an expired code and the second an unknown one; both get the same empty
  // answer.
  EXPECT_EQ(f.codes.redeem(*late), std::nullopt);
  EXPECT_EQ(f.codes.redeem(*late), std::nullopt);
  // A code issued as `kUntilUsed` has no expiry, so a day makes no difference to it.
  f.now += 24h;
  EXPECT_EQ(f.codes.redeem(*hand), "/");
}

TEST(LaunchCodes, PagesGoWithTheirCodes) {
  Fixture f;
  auto used = f.codes.issue("/a.html", Lifetime::kShort);
  auto expiring = f.codes.issue("/b.html", Lifetime::kShort);
  // `used` and `expiring` were issued at 0 s and expire at 300 s; `fresh` is issued at 150 s and
  // expires at 450 s.
  f.now += 150s;
  auto fresh = f.codes.issue("/c.html", Lifetime::kShort);
  auto hand = f.codes.issue("/", Lifetime::kUntilUsed);
  f.codes.attachPage(*used, "/run/used.html");
  f.codes.attachPage(*expiring, "/run/expiring.html");
  f.codes.attachPage(*fresh, "/run/fresh.html");
  f.codes.attachPage(std::string(64, 'f'), "/run/orphan.html");  // its code is gone: removed at once
  EXPECT_EQ(f.removedPages(), std::vector<std::string>{"/run/orphan.html"});

  EXPECT_TRUE(f.codes.redeem(*used));
  EXPECT_EQ(f.removedPages(), (std::vector<std::string>{"/run/orphan.html", "/run/used.html"}));

  // The clock now stands at 300 s, so the sweep drops `expiring` alone. `fresh` and `hand` are the
  // two codes left pending.
  f.now += 150s;  // `expiring` reaches its five minutes, `fresh` is half-way
  f.codes.sweep();
  EXPECT_EQ(f.removedPages(), (std::vector<std::string>{"/run/expiring.html", "/run/orphan.html", "/run/used.html"}));
  EXPECT_EQ(f.codes.pending(), 2u);

  // Drops `fresh` and `hand` whatever their expiry; `hand` had no page, so just one more removal
  // is recorded.
  f.codes.clear();  // shutdown
  EXPECT_EQ(f.removedPages(), (std::vector<std::string>{"/run/expiring.html", "/run/fresh.html", "/run/orphan.html",
                                                        "/run/used.html"}));
  EXPECT_EQ(f.codes.redeem(*hand), std::nullopt);
}

TEST(LaunchCodes, AnExpiredPageIsRemovedWithoutAnyRequest) {
  std::mutex mu;
  std::vector<std::string> removed;
  // The empty clock selects the real steady clock, and 20 ms keeps the test short. Were the code
  // to expire before `attachPage()` runs, that call would remove the page itself, so the list ends
  // up the same.
  LaunchCodes codes({}, 20ms, [&](const std::string& p) {
    std::lock_guard l(mu);
    removed.push_back(p);
  });
  auto lasting = codes.issue("/", Lifetime::kUntilUsed);
  auto code = codes.issue("/a.html", Lifetime::kShort);
  codes.attachPage(*code, "/run/a.html");
  // A generous limit for a busy machine: the loop normally ends soon after the 20 ms, and a
  // sweeper that never acts fails the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      std::lock_guard l(mu);
      if (!removed.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the expired page was never removed";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(removed, std::vector<std::string>{"/run/a.html"});
  // The sweep left the code without an expiry alone, and it can still be traded.
  EXPECT_EQ(codes.pending(), 1u);
  EXPECT_EQ(codes.redeem(*lasting), "/");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LaunchCodes, ABrowserIsStartedOnAPrivatePageThatForwardsToTheLaunchPath) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("launch-codes-test-" + std::to_string(::getpid())) / "run";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir.parent_path());  // the folder itself is made by the launch
  LaunchCodes codes;
  auto url = browserLaunchAddress(codes, dir.string(), 8123, "/logedit.html?dark=0");
  ASSERT_TRUE(url) << url.error().message();
  ASSERT_TRUE(url->starts_with("file://" + dir.string() + "/launch-8123-")) << *url;
  const fs::path page = url->substr(7);
  struct stat st{};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  // Only the owner may read the page, which holds a live code; the folder's 0700 likewise keeps
  // other users out.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string html = slurp(page);
  const std::string prefix = "location.replace(\"http://127.0.0.1:8123/launch?code=";
  const auto at = html.find(prefix);
  ASSERT_NE(at, std::string::npos) << html;
  // The code is the 64 hex digits right after the prefix.
  const std::string code = html.substr(at + prefix.size(), 64);
  EXPECT_EQ(codes.redeem(code), "/logedit.html?dark=0");
  EXPECT_FALSE(fs::exists(page)) << "the page goes with its code";

  // For the user to open by hand: the launch path itself, no page.
  auto manual = manualLaunchAddress(codes, 8123, "/?dark=1");
  ASSERT_TRUE(manual);
  ASSERT_TRUE(manual->starts_with("http://127.0.0.1:8123/launch?code=")) << *manual;
  // The first "=" in the address is the one after "code", so the rest is the code; the target with
  // its own "=" is not part of the address.
  EXPECT_EQ(codes.redeem(manual->substr(manual->find('=') + 1)), "/?dark=1");
  // The browser's page went when its code was redeemed, and the manual address wrote none.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace vorq::web
