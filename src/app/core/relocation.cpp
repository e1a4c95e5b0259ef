// Moving the data directory while the program runs: the settings are
// written into the new folder, the redirect file points the next start at
// it, the new folder's single-instance lock is taken first, and every step of
// the switch is undone when one of them fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "app/core/core_service.hpp"
#include "app/core/identity.hpp"
#include "credstore/credstore.hpp"
#include "logger/logger.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/single_instance.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/syserr.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

namespace {

// The folder part made absolute with links resolved (each step falling back
// to its input), joined with the last element again.
std::string canonical(const std::string& p) {
  if (p.empty()) return {};
  fs::path path(p);
  std::error_code ec;
  fs::path dir = path.parent_path();
  fs::path abs = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) abs = dir;
  fs::path real = fs::canonical(abs, ec);
  if (ec) real = abs;
  return (real / path.filename()).lexically_normal().string();
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Copies a file whole into a folder of the program's own; a new copy gets
// `mode` from its creation on.
util::Status copyWhole(const fs::path& from, const fs::path& to, mode_t mode) {
  auto bytes = util::ReadFileBytes(from);
  if (!bytes) return std::unexpected(util::SysError("open", from.string(), bytes.error()));
  return util::WriteFileAtomic(to, *bytes, mode, /*sync=*/true, util::WritePlace::kOwn);
}

// Copies the running executable to `to`, piece by piece, through the one
// write path: a link there is judged as any write's, and the file appears
// whole or not at all.
util::Status copyExecutable(const fs::path& to) {
  const int in = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(util::SysError("open", "/proc/self/exe", errno));
  auto st = util::WriteFileAtomicFrom(
      to,
      [in](util::ByteSink& out) -> util::Status {
        std::string buf(1 << 20, '\0');
        for (;;) {
          const ssize_t n = ::read(in, buf.data(), buf.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::unexpected(util::SysError("read", "/proc/self/exe", errno));
          if (n == 0) return {};
          if (auto w = out.Write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
        }
      },
      0755, /*sync=*/true);
  ::close(in);
  return st;
}

std::string utcStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

util::Result<platform::ReleaseFn> lockDataDir(const std::string& dataDir) {
  auto lockDir = platform::PrivateRuntimeDir();
  if (!lockDir) return std::unexpected(lockDir.error());
  return platform::AcquireSingleInstanceLock(dataDir, kDisplayName, *lockDir);
}

// Releases a lock taken for the request unless the move committed.
struct LockGuard {
  platform::ReleaseFn release;
  ~LockGuard() {
    if (release) release();
  }
};

// Takes each room's files from the old data folder to the new one (after
// the move committed: a failure is logged and the move stands).
void takeFilesAlong(const DataFolderFiles& files, const fs::path& oldDir, const fs::path& newDir, bool adopted,
                    const CoreService::RelocationRequest& req) {
  auto optionSet = [&req](std::string_view option) {
    if (option == "copyMembership") return req.copyMembership || req.location == "executable";
    return false;
  };
  for (const DataFolderFile& f : files.files()) {
    if (!f.option.empty() && !optionSet(f.option)) continue;
    const fs::path from = oldDir / f.relativePath;
    const fs::path to = newDir / f.relativePath;
    if (!pathExists(from)) continue;
    std::error_code ec;
    if (pathExists(to)) {
      // The same file reached by two names is already where it belongs
      // (and a move must not remove it).
      if (fs::equivalent(from, to, ec) || adopted || !f.replace) continue;
      // A replaced file takes the entry's mode before it holds the new
      // bytes, so a private file never inherits looser permissions.
      if (::chmod(to.c_str(), static_cast<mode_t>(f.mode)) != 0) {
        logger::Printf("Warning: failed to copy {}: {}", f.what, util::SysError("chmod", to.string(), errno).message());
        continue;
      }
    }
    if (auto made = util::MakeOwnFolder(to.parent_path(), 0700); !made) {
      logger::Printf("Warning: failed to copy {}: {}", f.what, made.error().message());
      continue;
    }
    if (auto st = copyWhole(from, to, static_cast<mode_t>(f.mode)); !st) {
      logger::Printf("Warning: failed to copy {}: {}", f.what, st.error().message());
      continue;
    }
    if (f.how == DataFolderFile::How::kMove && ::unlink(from.c_str()) != 0) {
      logger::Printf("Warning: failed to remove old {}: {}", f.what, util::ErrnoText(errno));
    }
  }
}

}  // namespace

std::pair<bool, std::string> removeAutoCreatedDefaultDir(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {false, "unreadable: " + util::ErrnoText(ec.value())};
  static const std::string_view kCacheFiles[] = {kMemberCacheFileName, "award-rosters.json", "vorqlogger-recent.json"};
  static const std::string_view kLogFiles[] = {"crash.log", "crash-previous.log", "vorqlogger.log"};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {false, "unreadable: " + util::ErrnoText(ec.value())};
    const std::string name = it->path().filename().string();
    if (name == "logs" && it->is_directory(ec)) {
      std::error_code lec;
      fs::directory_iterator logs(it->path(), lec);
      if (lec) return {false, "logs unreadable: " + util::ErrnoText(lec.value())};
      for (; logs != fs::directory_iterator(); logs.increment(lec)) {
        if (lec) return {false, "logs unreadable: " + util::ErrnoText(lec.value())};
        const std::string logName = logs->path().filename().string();
        if (!logs->is_regular_file(lec) || std::ranges::find(kLogFiles, logName) == std::end(kLogFiles)) {
          return {false, "unexpected entry logs/" + logName};
        }
      }
      continue;
    }
    if (!it->is_regular_file(ec) || std::ranges::find(kCacheFiles, name) == std::end(kCacheFiles)) {
      return {false, "unexpected entry " + name};
    }
  }
  fs::remove_all(dir, ec);
  if (ec) return {false, "remove failed: " + util::ErrnoText(ec.value())};
  return {true, {}};
}

CoreService::SettingsAnswer CoreService::RelocateSettings(const RelocationRequest& req) {
  const std::string& execDir = paths_.execDir;
  const std::string& homeDir = paths_.homeDir;
  fs::path base;
  if (req.location == "home") {
    if (homeDir.empty()) return {400, "Home directory unknown", {}};
    base = homeDir;
  } else if (req.location == "custom") {
    if (req.customDir.empty()) return {400, "customDir is required for custom location", {}};
    std::error_code ec;
    if (!fs::is_directory(req.customDir, ec)) return {400, "Custom directory does not exist or is not a directory", {}};
    base = req.customDir;
  } else if (req.location == "executable") {
    if (execDir.empty()) return {400, "Executable directory unknown", {}};
    base = execDir;
  } else {
    return {400, "Invalid location: must be 'executable', 'home', or 'custom'", {}};
  }
  const std::string newDataDir = canonical((base / kDataFolderName).string());
  const std::string newConfigPath = (fs::path(newDataDir) / kSettingsFileName).string();

  util::MutexLock relocateLock(relocateMu);
  if (qrzUsers->qrzFillRunning()) {
    return {409, "Cancel the in-progress QRZ grid fill before relocating settings", {}};
  }

  const auto oldPaths = paths_.load();
  const bool firstRun = store_.IsFirstRun();
  if (newConfigPath == canonical(oldPaths->configPath) && !firstRun) {
    boost::json::object o;
    o["success"] = true;
    o["message"] = "Already at this location";
    return {200, {}, boost::json::value(std::move(o))};
  }
  if (store_.LoadFailed()) {
    return {409,
            fmt::format("settings file at {} could not be parsed ({}); restore from a backup and restart before relocating",
                        oldPaths->configPath, store_.LoadError() ? store_.LoadError()->message() : ""),
            {}};
  }
  // The data folder is the operator's own and private: one that another
  // user made, or can write, is refused (they would choose what its files'
  // names lead to, and read the settings and their backups). A place this
  // user cannot write (or that a file occupies) is a wrong choice of folder,
  // not a fault of the program.
  if (auto made = util::MakeOwnFolder(newDataDir, 0700); !made) {
    return {made.error().is(util::kForeignFolder) ? 409u : 400u,
            "Failed to create settings directory: " + made.error().message(), {}};
  }
  // Read below and then replaced: a named pipe or a device in its place
  // would hold the read for ever or feed it without end.
  if (auto st = util::CheckReplaceableTarget(newConfigPath); !st) {
    return {400, "write settings to new location: " + st.error().message(), {}};
  }
  const bool sameFolder = newDataDir == canonical(oldPaths->dataDir);
  LockGuard newLock;
  if (!sameFolder) {
    auto lock = lockDataDir(newDataDir);
    if (!lock) return {409, fmt::format("cannot relocate to {}: {}", newDataDir, lock.error().message()), {}};
    newLock.release = std::move(*lock);
  }

  // Prepare without changing anything.
  std::string redirectPath, legacyRedirectPath;
  if (!homeDir.empty()) {
    redirectPath = (fs::path(homeDir) / kHomeStateFolderName / kRedirectFileName).string();
    legacyRedirectPath = (fs::path(homeDir) / kDataFolderName / kRedirectFileName).string();
  }
  std::shared_ptr<credstore::Store> newCred;
  if (auto s = credstore::Store::New(newDataDir, credstore::QRZKind()); s) {
    newCred = *s;
  } else {
    logger::Printf("Warning: QRZ credential store unavailable at {}: {}", newDataDir, s.error().message());
  }
  const std::string oldDataDir = oldPaths->dataDir;
  const std::string oldConfigPath = oldPaths->configPath;

  // A settings file already in the target folder is put back on a rollback.
  std::optional<std::string> targetBefore;
  if (auto bytes = util::ReadFileBytes(newConfigPath)) targetBefore = std::move(*bytes);
  // A first run that lands on a folder which already holds this program's
  // settings takes that folder over as it is: its settings become the
  // current ones and the file is not written. The first run's in-memory
  // record (defaults and whatever the setup changed) must not replace the
  // user's file, and an unreadable file is never overwritten.
  std::optional<config::Config> adopted;
  if (firstRun && targetBefore) {
    auto loaded = config::Load(newConfigPath);
    if (!loaded) {
      return {409,
              fmt::format("settings file at {} could not be parsed ({}); restore from a backup and restart before relocating",
                          newConfigPath, loaded.error().message()),
              {}};
    }
    adopted = std::move(*loaded);
  }

  // Held until the credential files are in the new folder, so that no
  // password is saved meanwhile and then overwritten by the old one.
  util::MutexLock credLock(qrzCredMu);
  auto defaultSettingsPath = [](const std::string& folder) {
    return folder.empty() ? std::string() : canonical((fs::path(folder) / kDataFolderName / kSettingsFileName).string());
  };
  const std::string oldCanon = canonical(oldConfigPath);
  const bool oldIsDefault = oldCanon == defaultSettingsPath(execDir) || oldCanon == defaultSettingsPath(homeDir);

  std::optional<std::string> redirectSnapshot;
  if (!redirectPath.empty()) {
    auto bytes = util::ReadFileBytes(redirectPath);
    if (bytes) {
      redirectSnapshot = std::move(*bytes);
    } else if (bytes.error() != ENOENT) {
      logger::Printf("Warning: could not snapshot redirect {} for rollback: {}", redirectPath,
                     util::ErrnoText(bytes.error()));
    }
  }
  platform::ReleaseFn oldRelease;
  {
    util::MutexLock writeLock(store_.WriteMu());
    bool redirectWritten = false;
    auto rollback = [&](std::string message) -> SettingsAnswer {
      // Each step undone that could not be is named in the answer.
      auto problem = [&message](std::string text) { message += "; " + text; };
      if (targetBefore) {
        if (auto st = util::WriteFileAtomic(newConfigPath, *targetBefore, 0600, /*sync=*/true, util::WritePlace::kOwn);
            !st) {
          problem(st.error().wrap("rollback failed: could not restore settings " + newConfigPath).message());
        }
      } else if (::unlink(newConfigPath.c_str()) != 0 && errno != ENOENT) {
        problem(fmt::format("rollback failed: could not remove settings {}: {}", newConfigPath, util::ErrnoText(errno)));
      }
      if (redirectWritten) {
        if (redirectSnapshot) {
          auto st = util::WriteFileAtomic(redirectPath, *redirectSnapshot, 0600, /*sync=*/true, util::WritePlace::kOwn);
          if (!st) problem(st.error().wrap("rollback failed: could not restore prior redirect " + redirectPath).message());
        } else if (::unlink(redirectPath.c_str()) != 0 && errno != ENOENT) {
          problem(fmt::format("rollback failed: could not remove replaced redirect {}: {}", redirectPath,
                              util::ErrnoText(errno)));
        }
      }
      return {500, message, {}};
    };

    if (!adopted) {
      const config::Config current = *LoadConfig();
      if (auto st = store_.SaveLocked(newConfigPath, current); !st) {
        return rollback("write settings to new location: " + st.error().message());
      }
    }
    if (req.location == "custom" && !redirectPath.empty()) {
      const fs::path redirectDir = fs::path(redirectPath).parent_path();
      if (auto made = util::MakeOwnFolder(redirectDir, 0700); !made)
        return rollback("create redirect directory: " + made.error().message());
      boost::json::object redirect;
      redirect["configPath"] = newConfigPath;
      const std::string text = util::json::toText(redirect);
      if (auto st = util::WriteFileAtomic(redirectPath, text, 0600, /*sync=*/true, util::WritePlace::kOwn); !st) {
        return rollback("write redirect: " + st.error().message());
      }
      redirectWritten = true;
    }
    for (const char* sub : {"Notes", "AwardApplications"}) {
      (void)util::MakeOwnFolder(fs::path(newDataDir) / sub, 0700);  // a failure is met by the first write there
    }
    if (oldConfigPath != newConfigPath && oldIsDefault && !sameFolder && pathExists(oldConfigPath)) {
      const std::string renamed = oldConfigPath + ".relocated-" + utcStamp();
      const fs::path old(oldConfigPath);
      if (auto st = util::RenameInFolder(old.parent_path(), old.filename().string(), fs::path(renamed).filename().string(),
                                         util::WritePlace::kOwn);
          !st) {
        return rollback("neutralize old settings file: " + st.error().message());
      }
    }
    if (!sameFolder) {
      oldRelease = shellOfMove->swapSingleInstanceRelease(std::move(newLock.release));
      newLock.release = nullptr;
    }
    auto ps = std::make_shared<PathState>();
    ps->configPath = newConfigPath;
    ps->dataDir = newDataDir;
    ps->qrzCred = newCred;
    paths_.store(std::move(ps));
    if (adopted) store_.PublishLocked(std::move(*adopted));
    store_.SetFirstRun(false);
  }
  if (adopted) {
    logger::Printf("First run: adopted the existing settings file {}", newConfigPath);
    boost::json::object changed;
    changed["settings"] = util::json::toValue(GetConfig());
    k_.push.Broadcast("settings-changed", boost::json::value(std::move(changed)));
  }

  // Committed: what follows only logs when it fails.
  qrzUsers->qrzCredentialsChanged();
  if (oldRelease) oldRelease();
  if (!redirectPath.empty()) {
    if (req.location != "custom" && ::unlink(redirectPath.c_str()) != 0 && errno != ENOENT) {
      logger::Printf("Warning: failed to remove stale redirect {}: {}", redirectPath, util::ErrnoText(errno));
    }
    if (::unlink(legacyRedirectPath.c_str()) != 0 && errno != ENOENT) {
      logger::Printf("Warning: failed to remove legacy redirect {}: {}", legacyRedirectPath, util::ErrnoText(errno));
    }
  }
  // A failed copy of a moved file keeps the old one: it must not cost the
  // user a stored password.
  takeFilesAlong(dataFolderFiles, oldDataDir, newDataDir, adopted.has_value(), req);
  if (req.copyExec && req.location == "custom" && !req.customDir.empty()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path target = fs::path(req.customDir) / exe.filename();
    if (ec) {
      logger::Printf("Warning: failed to copy executable: {}", util::ErrnoText(ec.value()));
    } else if (auto st = copyExecutable(target); !st) {
      logger::Printf("Warning: failed to copy executable: {}", st.error().message());
    } else {
      logger::Printf("Copied executable to {}", target.string());
    }
  }
  if (const std::string notes = v1NotesDir(homeDir); !notes.empty()) {
    int copied = 0;
    std::error_code ec;
    for (fs::directory_iterator it(notes, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory(ec) || !name.ends_with(".txt")) continue;
      const fs::path dest = fs::path(newDataDir) / "Notes" / name;
      if (pathExists(dest)) continue;
      if (auto st = copyWhole(it->path(), dest, 0600); !st) {
        logger::Printf("Warning: failed to copy v1 note {}: {}", name, st.error().message());
      } else {
        ++copied;
      }
    }
    if (copied > 0) logger::Printf("Migrated {} notes from v1 ({})", copied, notes);
  }
  shellOfMove->followDataFolder();
  if (firstRun && !homeDir.empty() && oldDataDir == (fs::path(homeDir) / kDataFolderName).string() &&
      oldDataDir != newDataDir) {
    auto [removed, reason] = removeAutoCreatedDefaultDir(oldDataDir);
    if (removed) {
      logger::Printf("First run: removed the auto-created default data directory {} after relocating", oldDataDir);
    } else {
      logger::Printf("First run: left the default data directory {} in place ({})", oldDataDir, reason);
    }
  }
  logger::Printf("Settings relocated: {} -> {}", oldConfigPath, newConfigPath);
  k_.push.Broadcast("paths-changed");
  boost::json::object o;
  o["success"] = true;
  o["message"] = "Settings relocated successfully";
  o["newPath"] = newConfigPath;
  return {200, {}, boost::json::value(std::move(o))};
}

}  // namespace vorq::app
