// The core's settings: loading the settings file at start-up, the settings
// routes' operations, the sprint settings, the clock's anchor, the start-up
// notices, the last used frequency and the member cache's paths.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "web/api.hpp"
#include "app/core/core_service.hpp"
#include "config/settings_file.hpp"
#include "credstore/credstore.hpp"
#include "logger/logger.hpp"
#include "util/call.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/task.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::size_t kSettingsBodyLimit = 1 << 20;

const util::Sentinel kErrIdentityCall{"enter a callsign such as QX9ZZQ or EA8/QX9ZZQ"};
// A path in the settings that cannot be used (the text names the key).
const util::Sentinel kErrSettingsPath{"unusable path"};

// A key counts as present when the body holds it with a value other than null.
const json::value* present(const json::object& body, std::string_view key) {
  const json::value* v = util::json::findKey(body, key);
  return (v != nullptr && !v->is_null()) ? v : nullptr;
}

// Reads a settings body: one JSON object of at most 1 MiB.
std::optional<json::object> readSettingsBody(std::string_view text, bool tooLarge, CoreService::SettingsAnswer& fail) {
  if (tooLarge || text.size() > kSettingsBodyLimit) {
    fail = {413, "Settings payload too large", {}};
    return std::nullopt;
  }
  auto v = util::json::parse(text);
  if (!v) {
    fail = {400, "Invalid JSON: " + v.error().message(), {}};
    return std::nullopt;
  }
  if (v->is_null()) {
    fail = {400, "Invalid JSON: expected object", {}};
    return std::nullopt;
  }
  if (!v->is_object()) {
    fail = {400, "Invalid JSON: cannot unmarshal " + util::json::detail::kindName(*v) + " into an object", {}};
    return std::nullopt;
  }
  return std::move(v->get_object());
}

bool identityCallRejected(std::string_view previous, std::string_view next) {
  const std::string_view n = util::TrimSpace(next);
  if (n.empty()) return false;
  if (util::EqualFoldASCII(util::TrimSpace(previous), n)) return false;
  return !util::ValidIdentityCall(n);
}

util::Status checkIdentityCalls(const config::Config& c, std::string_view prevStation, std::string_view prevOperator) {
  if (identityCallRejected(prevStation, c.myCallsign) || identityCallRejected(prevOperator, c.operatorCall)) {
    return util::fail(kErrIdentityCall);
  }
  return {};
}

// Lays a settings body over a copy: maps named in the body replace the
// copy's maps; a full save (POST) also replaces the skimmer record and goal
// lists it names, so their keys that the body lacks become zero.
util::Status mergeSettingsPayload(config::Config& c, const json::object& body, bool isPatch) {
  const std::string snapshotDir = c.snapshotDir, watchLogPath = c.skimmerConfig.watchLogPath;
  if (present(body, "columnWidths")) c.columnWidths.clear();
  if (present(body, "columnVisibility")) c.columnVisibility.clear();
  if (present(body, "windows")) c.windows.clear();
  if (!isPatch) {
    if (present(body, "skimmerConfig")) c.skimmerConfig = config::SkimmerConfig{};
    if (present(body, "skimmerGoals")) c.skimmerGoals.reset();
    if (present(body, "skimmerTargets")) c.skimmerTargets.reset();
  }
  if (auto st = util::json::overlay(c, json::value(body)); !st) return st;
  // Folders and files the settings name are whole and absolute, as they are
  // used (the watch log's path trimmed); a stored value that is not is left
  // alone until it changes.
  auto checkPath = [](std::string_view field, std::string_view now, std::string_view was) -> util::Status {
    if (now == was) return {};
    if (auto problem = web::pathProblem(field, now)) return util::fail(*problem, &kErrSettingsPath);
    return {};
  };
  if (auto st = checkPath("snapshotDir", c.snapshotDir, snapshotDir); !st) return st;
  if (auto st = checkPath("skimmerConfig.watchLogPath", util::TrimSpace(c.skimmerConfig.watchLogPath),
                          util::TrimSpace(watchLogPath));
      !st)
    return st;
  c.skimmerConfig.Normalize();
  return {};
}

// A settings change refused for what the request asked (rather than for the
// state of the program or the disk): the answer is the client's 400.
// A value that does not fit its key, a cleared callsign or an unusable path
// is the client's fault, not the disk's.
bool requestFault(const util::Error& e) {
  return e.is(config::kRefuseClearCallsign) || e.is(kErrSettingsPath) || e.is(util::json::kBadValue);
}

bool sameStoredCredentialPresent(const std::shared_ptr<const PathState>& p) {
  return p && p->qrzCred && p->qrzCred->Exists();
}

}  // namespace

std::shared_ptr<credstore::Store> NewQRZCredStore(const std::string& dataDir) {
  auto store = credstore::Store::New(dataDir, credstore::QRZKind());
  if (!store) {
    logger::Printf("QRZ credential store unavailable: {}", store.error().message());
    return nullptr;
  }
  return *store;
}

CoreService::CoreService(Kernel kernel) : k_(kernel), store_(kernel.settings), paths_(kernel.paths) {}

void CoreService::SetTimeAnchor(util::SysTime anchor) {
  k_.clock.setAnchor(anchor);
  k_.push.Broadcast("time-anchor", json::value{{"skewMs", k_.clock.skewMs()}});
}

void CoreService::appendStartupNotice(std::string text) {
  util::MutexLock lk(startupNoticesMu_);
  startupNotices_.push_back(std::move(text));
}

std::vector<std::string> CoreService::drainStartupNotices() {
  util::MutexLock lk(startupNoticesMu_);
  std::vector<std::string> out;
  out.swap(startupNotices_);
  return out;
}

void CoreService::setLastUsed(const std::string& freq, const std::string& band) {
  util::WriteLock lk(lastUsedMu_);
  if (!freq.empty()) lastUsedFreq_ = freq;
  if (!band.empty()) lastUsedBand_ = band;
}

std::string CoreService::getLastUsedFreq() const {
  util::ReadLock lk(lastUsedMu_);
  return lastUsedFreq_;
}

std::string CoreService::getLastUsedBand() const {
  util::ReadLock lk(lastUsedMu_);
  return lastUsedBand_;
}

std::string CoreService::membershipDBPath() const {
  auto p = paths_.load();
  if (!p) return std::string(kMemberCacheFileName);
  return (fs::path(p->dataDir) / kMemberCacheFileName).string();
}

std::string CoreService::membershipDBPathForLoad() const {
  std::string primary = membershipDBPath();
  std::error_code ec;
  if (fs::is_regular_file(primary, ec)) return primary;
  if (!paths_.homeDir.empty()) {
    fs::path home = fs::path(paths_.homeDir) / kMemberCacheFileName;
    if (fs::is_regular_file(home, ec)) return home.string();
  }
  return primary;
}

json::value CoreService::buildSettingsResponse() {
  json::value v = util::json::toValue(GetConfig());
  json::object& o = v.get_object();
  o["qrzPasswordSet"] = sameStoredCredentialPresent(paths_.load());
  auto notices = drainStartupNotices();
  if (!notices.empty()) o["startupNotices"] = util::json::toValue(notices);
  return v;
}

CoreService::SettingsAnswer CoreService::SaveSettings(std::string_view text, bool bodyTooLarge) {
  SettingsAnswer answer;
  auto body = readSettingsBody(text, bodyTooLarge, answer);
  if (!body) return answer;

  std::string newPassword;
  if (const json::value* pw = present(*body, "qrzPassword")) {
    if (!pw->is_string()) return {400, "qrzPassword must be a string", {}};
    newPassword = std::string(pw->get_string());
  }
  std::string action;
  if (const json::value* a = present(*body, "qrzCredentialAction")) {
    if (!a->is_string()) return {400, "qrzCredentialAction must be a string", {}};
    action = std::string(a->get_string());
  }
  if (!newPassword.empty() && !action.empty()) return {400, "qrzPassword and qrzCredentialAction cannot both be set", {}};
  if (!action.empty() && action != "forget") return {400, "qrzCredentialAction must be \"forget\"", {}};
  const bool forget = action == "forget";
  const bool passwordGiven = !newPassword.empty();
  if ((!newPassword.empty() || forget) && !(paths_.load() && paths_.load()->qrzCred)) {
    return {503, "QRZ credential storage is not available on this system", {}};
  }
  // A null or absent profile list in the body keeps the stored profiles; an
  // empty list removes them.
  const json::value* radios = util::json::findKey(*body, "radioConfigs");
  const bool keepRadios = radios == nullptr || radios->is_null();

  config::Config before;
  const bool wasFirstRun = store_.IsFirstRun();
  auto st = UpdateConfig([&](config::Config& c) -> util::Status {
    before = c;
    if (auto m = mergeSettingsPayload(c, *body, false); !m) return m;
    // A full save never clears the stored identity.
    auto keep = [](std::string& now, const std::string& was) {
      if (now.empty() && !was.empty()) now = was;
    };
    keep(c.myCallsign, before.myCallsign);
    keep(c.apMyCallsign, before.apMyCallsign);
    keep(c.apMyVORQ, before.apMyVORQ);
    keep(c.apMyFirstName, before.apMyFirstName);
    keep(c.apMyLastName, before.apMyLastName);
    keep(c.apMyQTH, before.apMyQTH);
    keep(c.apMySPC, before.apMySPC);
    if (auto id = checkIdentityCalls(c, before.myCallsign, before.operatorCall); !id) return id;
    if (keepRadios) {
      c.radioConfigs = before.radioConfigs;
      c.activeRadioConfig = before.activeRadioConfig;
    }
    return {};
  });
  if (!st) {
    if (st.error().is(kErrIdentityCall)) return {400, st.error().message(), {}};
    return {requestFault(st.error()) ? 400u : 500u, "Failed to save settings: " + st.error().message(), {}};
  }
  // A full save ends a first run, and the settings must reach the disk now:
  // a quit before any later change would otherwise lose them.
  if (wasFirstRun) {
    store_.SetFirstRun(false);
    if (auto w = UpdateConfig([](config::Config&) { return util::Status{}; }); !w) {
      store_.SetFirstRun(true);
      return {500, "Failed to save settings: " + w.error().message(), {}};
    }
  }
  const config::Config after = GetConfig();

  SettingsAnswer credFailure;
  {
    util::MutexLock lock(qrzCredMu);
    auto paths = paths_.load();
    const auto store = paths ? paths->qrzCred : nullptr;
    if (!newPassword.empty()) {
      if (!store) {
        credFailure = {503, "QRZ credential storage became unavailable", {}};
      } else if (auto saved = store->Save(newPassword); !saved) {
        logger::Printf("QRZ credstore Save failed: {}", saved.error().message());
        credFailure = {500, "Settings saved, but the new QRZ password could not be stored: " + saved.error().message(), {}};
      }
    } else if (forget) {
      if (!store) {
        credFailure = {503, "QRZ credential storage became unavailable", {}};
      } else if (auto gone = store->Forget(); !gone) {
        logger::Printf("QRZ credstore Forget failed: {}", gone.error().message());
        credFailure = {500, "Settings saved, but the saved QRZ credential could not be removed: " + gone.error().message(), {}};
      }
    }
  }
  std::fill(newPassword.begin(), newPassword.end(), '\0');
  if (passwordGiven || forget) qrzUsers->qrzCredentialsChanged();
  if (credFailure.status != 200) return credFailure;

  // The rooms' follow-ups of the change ran as the store's observers.
  store_.SetFirstRun(false);
  json::object changed;
  changed["settings"] = util::json::toValue(after);
  k_.push.Broadcast("settings-changed", json::value(std::move(changed)));
  json::object ok;
  ok["success"] = true;
  ok["message"] = "Settings saved successfully";
  return {200, {}, json::value(std::move(ok))};
}

CoreService::SettingsAnswer CoreService::PatchSettings(std::string_view text, bool bodyTooLarge) {
  SettingsAnswer answer;
  auto body = readSettingsBody(text, bodyTooLarge, answer);
  if (!body) return answer;
  auto anyPresent = [&](std::initializer_list<std::string_view> keys) {
    for (auto k : keys) {
      if (present(*body, k)) return true;
    }
    return false;
  };
  const bool displayKey = anyPresent({"darkMode", "fontFamily", "columnVisibility", "columnOrder", "dateFormat",
                                      "freqLeadingPad", "freqTrailingDigits", "keyType"});
  const bool modeKey = anyPresent({"leLoggingMode"});
  // A null goal list is a change too: it drops the list, which brings the
  // default goals back, and the windows must hear of it.
  const bool goalsKey = util::json::findKey(*body, "skimmerGoals") || util::json::findKey(*body, "skimmerTargets");

  config::Config before;
  auto st = UpdateConfig([&](config::Config& c) -> util::Status {
    before = c;
    if (auto m = mergeSettingsPayload(c, *body, true); !m) return m;
    return checkIdentityCalls(c, before.myCallsign, before.operatorCall);
  });
  if (!st) {
    if (st.error().is(kErrIdentityCall)) return {400, st.error().message(), {}};
    return {requestFault(st.error()) ? 400u : 500u, "Failed to save: " + st.error().message(), {}};
  }
  const config::Config after = GetConfig();
  if (displayKey) {
    json::object changed;
    changed["settings"] = util::json::toValue(after);
    k_.push.Broadcast("settings-changed", json::value(std::move(changed)));
  }
  if (modeKey) {
    json::object mode;
    mode["mode"] = after.leLoggingMode;
    k_.push.Broadcast("le-logging-mode-changed", json::value(std::move(mode)));
  }
  if (goalsKey) {
    json::object goals;
    goals["goals"] = util::json::toValue(after.skimmerGoals);
    goals["targets"] = util::json::toValue(after.skimmerTargets);
    k_.push.Broadcast("skimmer-goals-changed", json::value(std::move(goals)));
  }
  json::object ok;
  ok["success"] = true;
  return {200, {}, json::value(std::move(ok))};
}

json::value CoreService::SettingsStatus() const {
  auto paths = paths_.load();
  json::object o;
  o["isFirstRun"] = store_.IsFirstRun();
  o["forceInit"] = forceInit.load();
  o["currentPath"] = paths ? paths->configPath : std::string();
  auto settingsAt = [](const std::string& base) {
    return base.empty() ? std::string() : (fs::path(base) / kDataFolderName / kSettingsFileName).string();
  };
  o["execDirPath"] = settingsAt(paths_.execDir);
  o["homeDirPath"] = settingsAt(paths_.homeDir);
  bool writable = false;
  if (!paths_.execDir.empty()) {
    // A new file of a random name, never one found there: a link of that
    // name (another user's, in a shared folder) would have the probe empty
    // the file it leads to.
    if (auto probe = util::CreateTempFile(paths_.execDir, ".vorqlogger_write_test.*")) {
      writable = true;
      ::close(probe->fd);
      ::unlink(probe->path.c_str());
    }
  }
  o["execDirWritable"] = writable;
  o["execDirInAppBundle"] = false;
  o["dataDir"] = paths ? paths->dataDir : std::string();
  std::error_code ec;
  o["membershipExists"] = fs::exists(membershipDBPathForLoad(), ec);
  bool notes = false;
  if (const std::string dir = v1NotesDir(paths_.homeDir); !dir.empty()) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec) && it->path().filename().string().ends_with(".txt")) {
        notes = true;
        break;
      }
    }
  }
  o["v1NotesExist"] = notes;
  return o;
}

SprintSettings CoreService::GetSprintSettings(const LogSprintBonus& bonus) {
  const config::Config c = GetConfig();
  auto [station, points] = bonus.sprintBonus();
  auto orDefault = [](std::int64_t v, std::int64_t d) { return v == 0 ? d : v; };
  return {station,
          points,
          orDefault(c.sprintDovrPtsPerBand, 5),
          orDefault(c.sprintHalvPtsPerBand, 10),
          orDefault(c.sprintJorvPtsPerBand, 15),
          orDefault(c.sprintBonusStationPtsPerBand, 25)};
}

util::Status CoreService::SaveSprintSettings(LogSprintBonus& bonus, const SprintSettings& s) {
  bonus.setSprintBonus({s.bonusStationCallsign, s.additionalBonusPoints});
  // The rooms hear of the change as the store's observers.
  return UpdateConfig([&](config::Config& c) -> util::Status {
    c.sprintDovrPtsPerBand = s.dovranePtsPerBand;
    c.sprintHalvPtsPerBand = s.halvertPtsPerBand;
    c.sprintJorvPtsPerBand = s.jorvathPtsPerBand;
    c.sprintBonusStationPtsPerBand = s.bonusStationPtsPerBand;
    return {};
  });
}

std::string v1NotesDir(const std::string& homeDir) {
  if (homeDir.empty()) return {};
  const fs::path dir = fs::path(homeDir) / "Documents" / "VORQLogger" / "Notes";
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir.string() : std::string();
}

}  // namespace vorq::app
