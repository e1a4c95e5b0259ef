#include "app/app.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "app/core/api.hpp"
#include "logger/logger.hpp"
#include "platform/process.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

App::App() = default;
App::~App() { tasks.stopAll(); }

namespace {

bool FileExists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The settings path a redirect file names, when the file can be read, parses
// as the redirect object and names a settings file that exists.
std::optional<std::string> ReadRedirect(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  auto v = boost::json::parse(ss.str(), ec);
  if (ec || !v.is_object()) return std::nullopt;
  // Keys are matched as in every settings object.
  const auto* named = util::json::findKey(v.as_object(), "configPath");
  if (!named || !named->is_string()) return std::nullopt;
  std::string path(named->as_string());
  if (path.empty() || !FileExists(path)) return std::nullopt;
  return path;
}


}  // namespace

util::Result<DataDirChoice> FindDataDir(const std::string& execDir, const std::string& homeDir) {
  // 1. The override: made absolute and created (owner-only) when missing.
  if (const char* env = std::getenv(std::string(kDataDirEnv).c_str())) {
    std::string v(util::TrimSpace(env));
    if (!v.empty()) {
      std::error_code ec;
      fs::path abs = fs::absolute(v, ec);
      if (ec) {
        return util::fail(std::string(kDataDirEnv) + "=" + util::Quote(v) +
                          " cannot be resolved: " + ec.message());
      }
      abs = abs.lexically_normal();
      if (abs.has_filename() == false && abs.has_parent_path() && abs != abs.root_path()) {
        abs = abs.parent_path();  // no trailing separator
      }
      // The data folder is the program's own: missing levels are made
      // private; one found must be this user's and writable by nobody else
      // (its mode is kept), or another user would choose where the
      // settings, the credentials and the logs kept there go, and read them.
      if (auto made = util::MakeOwnFolder(abs, 0700); !made) {
        return util::fail(std::string(kDataDirEnv) + "=" + util::Quote(abs.string()) +
                          (made.error().is(util::kForeignFolder) ? " cannot be used: " : " cannot be created: ") +
                          made.error().message());
      }
      return DataDirChoice{(abs / kSettingsFileName).string(), false};
    }
  }
  // 2. Beside the executable; 3. in the home folder.
  if (!execDir.empty()) {
    fs::path p = fs::path(execDir) / kDataFolderName / kSettingsFileName;
    if (FileExists(p)) return DataDirChoice{p.string(), false};
  }
  if (!homeDir.empty()) {
    fs::path p = fs::path(homeDir) / kDataFolderName / kSettingsFileName;
    if (FileExists(p)) return DataDirChoice{p.string(), false};
    // 4. The redirect files, home state folder first.
    for (const fs::path& r : {fs::path(homeDir) / kHomeStateFolderName / kRedirectFileName,
                              fs::path(homeDir) / kDataFolderName / kRedirectFileName}) {
      if (auto target = ReadRedirect(r)) return DataDirChoice{*target, false};
    }
  }
  // 5. A first run; nothing is created until the first settings save.
  fs::path base = homeDir.empty() ? fs::path(kDataFolderName) : fs::path(homeDir) / kDataFolderName;
  return DataDirChoice{(base / kSettingsFileName).string(), true};
}

std::unique_ptr<App> NewApp() {
  auto app = std::make_unique<App>();
  App& a = *app;

  std::string exe = platform::ExecutablePath();
  if (!exe.empty()) a.paths.execDir = fs::path(exe).parent_path().string();
  a.paths.homeDir = platform::HomeDir();

  auto choice = FindDataDir(a.paths.execDir, a.paths.homeDir);
  if (!choice) {
    std::string line = choice.error().message() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::exit(2);
  }
  a.settings.SetFirstRun(choice->isFirstRun);

  auto ps = std::make_shared<PathState>();
  ps->configPath = choice->configPath;
  ps->dataDir = fs::path(choice->configPath).parent_path().string();
  ps->qrzCred = NewQRZCredStore(ps->dataDir);
  a.paths.store(std::move(ps));

  if (!a.paths.homeDir.empty()) {
    fs::path jd = fs::path(a.paths.homeDir) / kHomeStateFolderName;
    // The journal's home: the operator's own, or the journal refuses it at
    // its first write (and says so).
    (void)util::MakeOwnFolder(jd, 0700);
    a.journalDir = jd.string();
  }

  LoadSettings(a.settings, a.paths);
  return app;
}

}  // namespace vorq::app
