/*
 * Checks the launch page functions by their results. The fixture gives each of its tests a fresh
 * scratch folder; the tests that write pages read back the names, modes and contents found there,
 * and the others compare generated pages, file URLs and redacted addresses with expected text.
 */
#include "platform/launch_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vorq::platform {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty text, so a check for some content in it fails rather
// than passes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// lstat describes a link itself, not what it points to. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky; a missing path gives 0, which equals neither
// 0700 nor 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LaunchPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test's name keep test programs that run at the same time out of each other's
    // folders.
    base = fs::temp_directory_path() / ("launch-page-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed process that had the same pid may have left its folder behind, and the stale page
    // test compares a full listing.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(LaunchPageTest, PagesAreNewPrivateFilesInAPrivateFolder) {
  const fs::path dir = base / "run";
  // The umask belongs to the whole process, so it is put back before the ASSERT below, which can
  // leave the test early.
  const mode_t old = ::umask(0);  // the modes must not depend on the umask
  auto a = WriteLaunchPage(dir.string(), 8080, "http://127.0.0.1:8080/launch?code=abc");
  auto b = WriteLaunchPage(dir.string(), 8080, "http://127.0.0.1:8080/launch?code=def");
  ::umask(old);
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const auto& p : {*a, *b}) {
    const std::string name = fs::path(p).filename().string();
    // 12 characters for "launch-8080-", 32 hex digits (16 random bytes) and 5 for ".html".
    EXPECT_TRUE(name.starts_with("launch-8080-") && name.ends_with(".html") && name.size() == 12 + 32 + 5) << name;
    EXPECT_EQ(fs::path(p).parent_path(), dir);
    EXPECT_EQ(modeOf(p), 0600u) << p;
  }
  EXPECT_NE(slurp(*a).find("location.replace(\"http://127.0.0.1:8080/launch?code=abc\");"), std::string::npos);

  // A folder open to others is closed first; a link in its place is refused.
  fs::permissions(dir, fs::perms::all);
  ASSERT_TRUE(WriteLaunchPage(dir.string(), 8080, "http://x/"));
  EXPECT_EQ(modeOf(dir), 0700u);
  // The link's target is this user's own folder with mode 0700 by now, so only the link itself can
  // be the reason for the refusal.
  fs::create_directory_symlink(dir, base / "link");
  auto viaLink = WriteLaunchPage((base / "link").string(), 8080, "http://x/");
  ASSERT_FALSE(viaLink);
  EXPECT_NE(viaLink.error().message().find("not a plain folder"), std::string::npos) << viaLink.error().message();

  RemoveLaunchPage(*a);
  RemoveLaunchPage(*a);  // already gone
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_TRUE(fs::exists(*b));
}

TEST_F(LaunchPageTest, AForwardPageRunsOneWayToItsAddressWhateverTheAddressHolds) {
  // The address tries to break out of both places it is put in: the quote would end the string or
  // attribute, and the closing tag would end the script element.
  const std::string html = ForwardPageHTML("/x.html?a=1&b=\"</script><script>alert(1)</script>");
  EXPECT_EQ(html.find("</script><script>alert"), std::string::npos) << html;
  EXPECT_NE(html.find("location.replace(\"/x.html?a=1\\u0026b=\\u0022\\u003c/script\\u003e"), std::string::npos)
      << html;
  // The refresh only runs with scripts off, so a one-time address is never
  // asked for twice.
  EXPECT_NE(html.find("<noscript><meta http-equiv=\"refresh\" content=\"0;url=/x.html?a=1&amp;b=&quot;&lt;/script&gt;"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
  EXPECT_EQ(html.find("sessionStorage"), std::string::npos);

  // A value kept for the next page first, escaped as the address is.
  const std::string keeping = ForwardPageHTML("/", "key", "a\"</script>");
  // Storing may throw where the browser denies storage. The forward stands outside the try, so it
  // runs all the same.
  EXPECT_NE(keeping.find("<script>try{sessionStorage.setItem(\"key\",\"a\\u0022\\u003c/script\\u003e\");}catch(e){}"
                         "location.replace(\"/\");</script>"),
            std::string::npos)
      << keeping;
}

TEST_F(LaunchPageTest, StalePagesOfThePortAreRemovedAndNothingElse) {
  const fs::path dir = base / "run";
  fs::create_directories(dir);
  const fs::path outside = base / "outside.html";
  std::ofstream(outside) << "keep";
  // Only the first two names carry both the port's prefix and the page's ending; each of the
  // others differs in the port, the ending or the whole form.
  for (const char* name : {"launch-8080-aa.html", "launch-8080-bb.html", "launch-8081-cc.html", "launch-8080-dd.txt",
                           "vorqlogger-8080.lock"}) {
    std::ofstream(dir / name) << "x";
  }
  // The link's name fits the pattern, yet it must stay, and the file it points to must keep its
  // content.
  fs::create_symlink(outside, dir / "launch-8080-link.html");
  RemoveLaunchPages(dir.string(), 8080);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"launch-8080-dd.txt", "launch-8080-link.html", "launch-8081-cc.html",
                                            "vorqlogger-8080.lock"}));
  EXPECT_EQ(slurp(outside), "keep");
  RemoveLaunchPages((base / "missing").string(), 8080);  // no folder: nothing happens
}

TEST(LaunchPage, FileURLsAndRedactedAddresses) {
  EXPECT_EQ(FileURL("/run/user/1000/vorqlogger/launch-8080-ab.html"),
            "file:///run/user/1000/vorqlogger/launch-8080-ab.html");
  // The two bytes of the UTF-8 letter are encoded one by one. A bare "#" or "?" would end the
  // path, and a bare "%" would start an escape.
  EXPECT_EQ(FileURL("/tmp/a b/\xc3\xbc#?%.html"), "file:///tmp/a%20b/%C3%BC%23%3F%25.html");

  // A hidden value ends at the next "&" or "#", and an empty one is replaced too.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:8080/launch?code=abc123", "http://127.0.0.1:8080/launch?code=(hidden)"},
      {"/launch?x=1&code=abc&y=2#top", "/launch?x=1&code=(hidden)&y=2#top"},
      {"/launch?code=", "/launch?code=(hidden)"},
      {"/?token=abc123&dark=0", "/?token=(hidden)&dark=0"},
      {"/api/exit?pageKey=abc123", "/api/exit?pageKey=(hidden)"},
      {"/api/dxcc?code=291", "/api/dxcc?code=291"},  // "code" of another path is not a launch code
      {"/launch", "/launch"},
      {"/logentry.html?dark=0", "/logentry.html?dark=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactLaunchSecrets(c.in), c.want) << c.in;

  const std::string a = RandomHex(32), b = RandomHex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vorq::platform
