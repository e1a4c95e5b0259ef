/*
 * Runs the migration against a real credential store in a temporary directory, while the settings,
 * the login and the notices are played by members of the fixture. A test prepares cfg_, loginOK_
 * and the legacy file, calls migrate() once for each simulated start, and checks the store, the
 * file, the setting and the recorded notices. The last test covers the errors of reading a
 * password file without the fixture.
 */
#include "app/lookups/migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "config/config.hpp"
#include "credstore/credstore.hpp"
#include "qrz/qrz.hpp"

namespace vorq::app {
namespace {

namespace fs = std::filesystem;

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep directories apart when tests run side by side; the
    // remove_all below clears what an earlier run may have left.
    root_ = fs::temp_directory_path() / ("vorq-migrate-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    store_ = makeStore("machine-a");
    legacy_ = (root_ / "qrz-password.txt").string();
    cfg_.qrzPasswordFile = legacy_;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Stores built with different machine names share the data and secret directories, so one finds
  // the other's copy but cannot load it.
  std::shared_ptr<credstore::Store> makeStore(std::string machine) {
    credstore::Options o{.machineID = [machine] { return util::Result<std::string>(machine); },
                         .userSecretDir = root_ / "secret"};
    return credstore::Store::New(root_ / "data", credstore::QRZKind(), o).value();
  }
  void writeLegacy(const std::string& text) { std::ofstream(legacy_, std::ios::binary) << text; }

  void migrate() {
    MigrateLegacyQRZPasswordFile(MigrationEnv{
        .settings = std::make_shared<const config::Config>(cfg_),
        .store = store_,
        .updateConfig =
            [this](const config::Store::ChangeFn& f) {
              ++updates_;
              return f(cfg_);
            },
        .appendStartupNotice = [this](std::string t) { notices_.push_back(std::move(t)); },
        .login =
            [this](const fetch::Context&, const std::string& user, const std::string& password) -> util::Status {
              // Recorded before the outcome is decided, so failed logins are listed too.
              logins_.push_back(user + ":" + password);
              if (!loginOK_) return util::fail(qrz::ErrBadLogin);
              return {};
            },
    });
  }

  fs::path root_;
  std::string legacy_;
  config::Config cfg_;
  std::shared_ptr<credstore::Store> store_;
  std::vector<std::string> notices_, logins_;
  int updates_ = 0;
  bool loginOK_ = true;
};

TEST_F(MigrationTest, QRZDisabledMovesThePasswordWithoutALogin) {
  // Trailing white space is cut from the password and leading blanks are kept, as they may belong
  // to it.
  writeLegacy("  s3cret \t\r\n");
  migrate();
  EXPECT_EQ(store_->Load().value(), "  s3cret");
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(cfg_.qrzPasswordFile, "");
  EXPECT_TRUE(logins_.empty());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "QRZ password migrated to the encrypted credential store. Legacy file at " + legacy_ +
                             " was removed.");
}

TEST_F(MigrationTest, AMissingFileClearsTheSettingAndKeepsTheStoredCopy) {
  // No legacy file is written here, so the run ends before it touches the store.
  ASSERT_TRUE(store_->Save("kept"));
  migrate();
  EXPECT_EQ(cfg_.qrzPasswordFile, "");
  EXPECT_EQ(store_->Load().value(), "kept");
  EXPECT_TRUE(notices_.empty());
}

TEST_F(MigrationTest, AWhiteSpaceFileChangesNothing) {
  // White space alone leaves no password to move, so the store stays empty and updateConfig is not
  // called.
  writeLegacy(" \n\t");
  migrate();
  EXPECT_FALSE(store_->Exists());
  EXPECT_TRUE(fs::exists(legacy_));
  EXPECT_EQ(cfg_.qrzPasswordFile, legacy_);
  EXPECT_EQ(updates_, 0);
}

TEST_F(MigrationTest, AFailingLoginKeepsTheFileAndSaysItCanBeDeleted) {
  cfg_.qrzEnabled = true;
  // The blanks show that the user name is trimmed: the login is recorded as "op:wrong".
  cfg_.qrzUsername = " op ";
  loginOK_ = false;
  writeLegacy("wrong");
  // The two passes take different paths. The first saves the password from the file and then fails
  // the login; the second finds the stored copy and fails there. Each must give one login and one
  // notice.
  for (int start = 0; start < 2; ++start) {
    notices_.clear();
    migrate();
    EXPECT_EQ(store_->Load().value(), "wrong");
    EXPECT_TRUE(fs::exists(legacy_));
    EXPECT_EQ(cfg_.qrzPasswordFile, legacy_);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find(legacy_), std::string::npos);
    EXPECT_NE(notices_[0].find("can be deleted"), std::string::npos);
    // The password never reaches a notice.
    EXPECT_EQ(notices_[0].find("wrong"), std::string::npos);
  }
  EXPECT_EQ(logins_, (std::vector<std::string>{"op:wrong", "op:wrong"}));
  // The login succeeds at last: the Part's cleanup.
  loginOK_ = true;
  notices_.clear();
  migrate();
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(cfg_.qrzPasswordFile, "");
}

TEST_F(MigrationTest, AStoredCopyFromAnotherMachineIsReplaced) {
  auto other = makeStore("machine-b");
  // QRZ is disabled, so a copy that loaded would pass without a login and "old" would survive.
  // Reading "fresh" proves the unreadable copy was replaced.
  ASSERT_TRUE(other->Save("old"));
  writeLegacy("fresh");
  migrate();
  EXPECT_EQ(store_->Load().value(), "fresh");
  EXPECT_FALSE(fs::exists(legacy_));
}

TEST_F(MigrationTest, AFileThatCannotBeRemovedIsNamedAtEveryStart) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes any file";
  fs::create_directories(root_ / "locked");
  legacy_ = (root_ / "locked" / "pw.txt").string();
  cfg_.qrzPasswordFile = legacy_;
  writeLegacy("pw");
  // Removing a file needs write permission on its directory; read and execute still let the
  // migration read the password.
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  migrate();
  migrate();
  // Restored before the assertions, since a failing ASSERT leaves the test and TearDown could not
  // empty a locked directory.
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_EQ(notices_.size(), 2u);
  // rfind from position 0 can match just at the start, so this is a prefix test; the rest of the
  // notice is the system's error text.
  EXPECT_EQ(notices_[1].rfind("QRZ password was migrated, but the legacy file at " + legacy_, 0), 0u);
  EXPECT_EQ(cfg_.qrzPasswordFile, legacy_);
}

TEST(ReadPasswordFile, Errors) {
  EXPECT_TRUE(qrz::ReadPasswordFile("").error().is(qrz::ErrNotConfigured));
  EXPECT_EQ(qrz::ReadPasswordFile("/nonexistent/pw").error().message(),
            "read qrz password file \"/nonexistent/pw\": No such file or directory");
}

}  // namespace
}  // namespace vorq::app
