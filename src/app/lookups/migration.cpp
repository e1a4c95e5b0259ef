/*
 * Makes one attempt at moving a plain-text password file into the credential store. run() picks
 * the path by what it finds: a missing file just clears the setting, an existing stored copy is
 * verified first, and otherwise the file is read, saved and read back before the same
 * verification. verifyAndCleanup() is the one place that deletes the file, and the setting is
 * cleared after the file is gone, so a failed attempt finds its input again.
 */
#include "app/lookups/migration.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "credstore/credstore.hpp"
#include "qrz/qrz.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

namespace fs = std::filesystem;

util::Status clearLegacyPath(config::Config& c) {
  c.qrzPasswordFile.clear();
  return {};
}

// Overwrites the characters but keeps the length, so a wiped string is not empty and must not be
// compared or saved afterwards.
void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

enum class Cleanup { kDone, kLoginFailed, kNotRemoved, kNoStoredCopy };

class Migration {
 public:
  Migration(const MigrationEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

  void run() {
    struct stat st {};
    // ENOENT alone counts as missing. Another stat failure, such as a directory that may not be
    // searched, says nothing about the file, so the setting stays.
    const bool legacyMissing = ::stat(path_.c_str(), &st) != 0 && errno == ENOENT;
    if (legacyMissing) {
      clearPath();
      return;
    }
    if (env_.store->Exists()) {
      const Cleanup c = verifyAndCleanup();
      if (c == Cleanup::kDone) return;
      // The login failed or the file stayed. A copy that still loads is kept; one that does not,
      // such as a copy made on another machine, is forgotten and replaced from the file.
      if (auto stored = env_.store->Load(); stored) {
        if (c == Cleanup::kLoginFailed) noticeKeptIfSame(*stored);
        wipe(*stored);
        return;
      }
      (void)env_.store->Forget();
    }
    freshMigration();
  }

 private:
  void clearPath() { (void)env_.updateConfig(clearLegacyPath); }

  // The stored copy reads back equal to the plain file while the login keeps
  // failing: the file is no longer needed to keep the password.
  void noticeKeptIfSame(const std::string& stored) {
    auto legacy = qrz::ReadPasswordFile(path_);
    if (!legacy) return;
    if (*legacy == stored) {
      env_.appendStartupNotice("QRZ password is saved in the encrypted credential store. The plain-text file at " +
                               path_ +
                               " is kept until a QRZ login succeeds; it is no longer needed and can be deleted.");
    }
    wipe(*legacy);
  }

  void freshMigration() {
    auto legacy = qrz::ReadPasswordFile(path_);
    if (!legacy) return;
    if (!env_.store->Save(*legacy)) {
      wipe(*legacy);
      return;
    }
    // The saved copy must read back equal to the file's password before the file may go. Otherwise
    // it is forgotten, so the next attempt starts from the file again.
    auto back = env_.store->Load();
    if (back && *back == *legacy) {
      if (verifyAndCleanup() == Cleanup::kLoginFailed) noticeKeptIfSame(*back);
    } else {
      (void)env_.store->Forget();
    }
    if (back) wipe(*back);
    wipe(*legacy);
  }

  // Requires that the stored copy loads and, when QRZ is enabled with a user name and a login
  // function, that it logs in. Without those the login is skipped and loading is enough.
  Cleanup verifyAndCleanup() {
    auto password = env_.store->Load();
    if (!password) return Cleanup::kNoStoredCopy;
    const config::Config& cfg = *env_.settings;
    const std::string user(util::TrimSpace(cfg.qrzUsername));
    if (cfg.qrzEnabled && !user.empty() && env_.login) {
      const auto ok = env_.login(fetch::Context::WithTimeout(env_.loginTimeout), user, *password);
      wipe(*password);
      if (!ok) return Cleanup::kLoginFailed;
    } else {
      wipe(*password);
    }
    std::error_code ec;
    fs::remove(path_, ec);
    // A file somebody else removed in the meantime counts as removed, so the setting is still
    // cleared.
    if (!ec || ec == std::errc::no_such_file_or_directory) {
      env_.appendStartupNotice("QRZ password migrated to the encrypted credential store. Legacy file at " + path_ +
                               " was removed.");
      clearPath();
      return Cleanup::kDone;
    }
    env_.appendStartupNotice("QRZ password was migrated, but the legacy file at " + path_ +
                             " could not be removed: " + ec.message() + ". Please delete it manually.");
    return Cleanup::kNotRemoved;
  }

  const MigrationEnv& env_;
  std::string path_;
};

}  // namespace

void MigrateLegacyQRZPasswordFile(const MigrationEnv& env) {
  // Without a store nothing is touched, not even the setting.
  if (!env.store || !env.settings || env.settings->qrzPasswordFile.empty()) return;
  Migration(env, env.settings->qrzPasswordFile).run();
}

}  // namespace vorq::app
