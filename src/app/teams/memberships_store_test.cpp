#include "app/teams/memberships_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/fileio.hpp"
#include "util/testing.hpp"

namespace vorq::app::teams {
namespace {

namespace fs = std::filesystem;
using util::testing::slurp;
using util::testing::spit;

class MembershipsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorq-teams-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    store_ = makeStore("user");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<MembershipsStore> makeStore(const std::string& user) {
    credstore::Options o{.machineID = [] { return util::Result<std::string>("machine-a"); },
                         .userSecretDir = root_ / user};
    return std::make_unique<MembershipsStore>(MembershipsStore::Deps{
        .dataDir = [this] { return (root_ / "data").string(); },
        .now = [this] { return now_; },
        .sealer = credstore::TextSealer::New(std::string(kTokenSealLabel), o).value()});
  }
  fs::path file() const { return root_ / "data/Teams/teams.json"; }
  std::vector<std::string> codes() {
    std::vector<std::string> out;
    for (const auto& t : store_->list()) out.push_back(t.code);
    return out;
  }

  fs::path root_;
  util::SysTime now_ = util::ParseRFC3339("2026-03-01T12:00:00.123456789Z").value();
  std::unique_ptr<MembershipsStore> store_;
};

TEST_F(MembershipsStoreTest, SetTokenSealsAndWritesTheFileForm) {
  store_->SetToken("ABC123", " w1aw ", "tok-secret");
  EXPECT_EQ(store_->Token("ABC123", "W1aw"), "tok-secret");
  EXPECT_EQ(store_->Token("ABC123", "K1ABC"), "");
  EXPECT_EQ(store_->Token("ZZZ999", "W1AW"), "");
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("tok-secret"), std::string::npos);
  EXPECT_NE(text.find("\"W1AW\": \"vqs1:"), std::string::npos) << text;
  EXPECT_NE(text.find("\"lastUsed\": \"2026-03-01T12:00:00.123456789Z\""), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 15), "{\n  \"teams\": {\n");
  EXPECT_NE(text.back(), '\n');
  struct stat st {};
  ::stat(file().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(file().parent_path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store_->tokenCalls("ABC123"), std::vector<std::string>{"W1AW"});

  // Another user on this computer reads no token, and leaves the sealed text as it was.
  auto other = makeStore("other");
  EXPECT_EQ(other->Token("ABC123", "W1AW"), "");
  other->setMeta("ABC123", "Team A", "");
  EXPECT_EQ(store_->Token("ABC123", "W1AW"), "tok-secret");
  ASSERT_EQ(store_->list().size(), 1u);
  EXPECT_EQ(store_->list()[0].name, "Team A");
}

TEST_F(MembershipsStoreTest, LegacyTokenIsReadPlainAndSealedAtTheNextSave) {
  spit(file(), R"({"teams":{"ABC123":{"token":"old-plain","name":"Old"},"XYZ789":{"name":"gone"}}})");
  EXPECT_EQ(store_->Token("ABC123", "anyone"), "old-plain");
  EXPECT_EQ(codes(), std::vector<std::string>{"ABC123"});  // a record with nothing is not listed
  store_->setMeta("ABC123", "", "K1X");
  std::string text = slurp(file());
  EXPECT_EQ(text.find("old-plain"), std::string::npos) << text;
  EXPECT_EQ(store_->Token("ABC123", "W1AW"), "old-plain");

  // The same token stored for a call moves into tokens.
  store_->SetToken("ABC123", "W1AW", "old-plain");
  text = slurp(file());
  EXPECT_EQ(text.find("\"token\""), std::string::npos) << text;
  EXPECT_EQ(store_->Token("ABC123", "K2Y"), "");

  // DeleteToken of a call without an own entry clears the older token; the
  // record goes once nothing keeps it listed.
  spit(file(), R"({"teams":{"ABC123":{"token":"t0","tokens":{"W1AW":"t1"}}}})");
  store_->DeleteToken("ABC123", "K2Y");
  EXPECT_EQ(store_->Token("ABC123", "K2Y"), "");
  EXPECT_EQ(store_->Token("ABC123", "W1AW"), "t1");
  store_->DeleteToken("ABC123", "w1aw");
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(slurp(file()), "{\n  \"teams\": {}\n}");
}

TEST_F(MembershipsStoreTest, RejectToken) {
  struct Case {
    const char* name;
    const char* file;
    const char* call;
    const char* token;
    bool listed;
    const char* tokenAfter;  // Token() of the call afterwards
  };
  const Case cases[] = {
      {"empty token", R"({"teams":{"ABC123":{"tokens":{"W1AW":"t1"}}}})", "W1AW", "", true, "t1"},
      {"no longer stored", R"({"teams":{"ABC123":{"tokens":{"W1AW":"t1"},"token":"t0"}}})", "W1AW", "t0", true, "t1"},
      {"own entry", R"({"teams":{"ABC123":{"tokens":{"W1AW":"t1"},"token":"t0","name":"N","station":"S"}}})", "w1aw",
       "t1", true, ""},
      {"older token", R"({"teams":{"ABC123":{"token":"t0"}}})", "W1AW", "t0", true, ""},
      {"no record", R"({"teams":{}})", "W1AW", "t0", false, ""},
  };
  for (const auto& c : cases) {
    spit(file(), c.file);
    store_->rejectToken("ABC123", c.call, c.token);
    EXPECT_EQ(codes().size(), c.listed ? 1u : 0u) << c.name;
    EXPECT_EQ(store_->Token("ABC123", c.call), c.tokenAfter) << c.name;
  }
  // The matching case keeps the name and station and marks a rejoin.
  spit(file(), cases[2].file);
  store_->rejectToken("ABC123", "W1AW", "t1");
  const std::string text = slurp(file());
  EXPECT_NE(text.find("\"rejoin\": true"), std::string::npos) << text;
  EXPECT_EQ(store_->list()[0].name, "N");
  EXPECT_EQ(store_->list()[0].station, "S");
  // A new token ends the rejoin.
  store_->SetToken("ABC123", "W1AW", "t2");
  EXPECT_EQ(slurp(file()).find("rejoin"), std::string::npos);
}

TEST_F(MembershipsStoreTest, ListOrderForgetAndSetMetaNeverCreates) {
  spit(file(), R"({"teams":{
    "AAAAAA":{"token":"x","name":"Zulu"},
    "BBBBBB":{"token":"x","name":"Alpha"},
    "CCCCCC":{"token":"x","name":"beta","lastUsed":"2026-01-01T00:00:00Z"},
    "DDDDDD":{"token":"x","name":"Able","lastUsed":"2026-01-01T00:00:00Z"},
    "EEEEEE":{"rejoin":true,"name":"Late","lastUsed":"2026-02-01T00:00:00.5Z"}}})");
  EXPECT_EQ(codes(), (std::vector<std::string>{"EEEEEE", "DDDDDD", "CCCCCC", "BBBBBB", "AAAAAA"}));
  store_->setMeta("FFFFFF", "New", "K1X");
  store_->forget("EEEEEE");
  EXPECT_EQ(codes(), (std::vector<std::string>{"DDDDDD", "CCCCCC", "BBBBBB", "AAAAAA"}));
  EXPECT_EQ(slurp(file()).find("FFFFFF"), std::string::npos);
}

TEST_F(MembershipsStoreTest, BrokenAndUnreadableFiles) {
  for (const char* bad : {R"({"teams":{"ABC123":{"tok)", "not json", R"({"teams":[]})",
                          R"({"teams":{"ABC123":{"lastUsed":"yesterday"}}})"}) {
    spit(file(), bad);
    EXPECT_TRUE(codes().empty()) << bad;
    store_->SetToken("NEW111", "W1AW", "t");
    EXPECT_EQ(codes(), std::vector<std::string>{"NEW111"}) << bad;
    // What the file held is set aside, never written over.
    EXPECT_EQ(slurp(fs::path(file().string() + std::string(util::kUnreadableSuffix))), bad);
  }
  if (::geteuid() != 0) {
    // A file that cannot be read is never rewritten from nothing.
    ::chmod(file().c_str(), 0);
    const std::string before = [&] {
      ::chmod(file().c_str(), 0600);
      std::string b = slurp(file());
      ::chmod(file().c_str(), 0);
      return b;
    }();
    store_->SetToken("OTHER1", "W1AW", "t");
    ::chmod(file().c_str(), 0600);
    EXPECT_EQ(slurp(file()), before);
  } else {
    // Root reads any file: a folder in the file's place stands for one that cannot be read.
    fs::remove(file());
    fs::create_directories(file());
    store_->SetToken("OTHER1", "W1AW", "t");
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(codes().empty());
  }
}

// The Teams folder is the program's own: one that others can write (where
// anyone could have put the file's name as a link) takes no token, and the
// file its link leads to stays as it was.
TEST_F(MembershipsStoreTest, ATeamsFolderOthersCanWriteTakesNothing) {
  const std::string mine = R"({"teams": {}, "the operator's": "own"})";
  spit(root_ / "mine.txt", mine);
  fs::create_directories(file().parent_path());
  ASSERT_EQ(::chmod(file().parent_path().c_str(), 0777), 0);
  fs::create_symlink(root_ / "mine.txt", file());
  store_->SetToken("ABC123", "W1AW", "tok-secret");
  EXPECT_EQ(slurp(root_ / "mine.txt"), mine);
  EXPECT_TRUE(fs::is_symlink(file()));
}

}  // namespace
}  // namespace vorq::app::teams
