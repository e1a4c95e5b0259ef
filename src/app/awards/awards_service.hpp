#pragma once
// The awards room's service. At this stage it holds the application's award
// rules and writes the award application files into the data folder's
// "AwardApplications" with the application clock's time.
#include <filesystem>
#include <functional>
#include <string>

#include "app/awards/api.hpp"
#include "awards/application.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

struct AwardsEnv {
  // The "Created by" line of every application file.
  std::string appName;
  std::string appVersion;
  // The current data folder, read again at each use (it can move).
  std::function<std::string()> dataDir;
  // The application clock.
  std::function<util::SysTime()> now;
};

// The answer of an application route: the file's path, or the reason none
// was written.
struct ApplicationFile {
  bool success = false;
  std::string message;
  std::string filePath;
};

class AwardService {
 public:
  // Start-up: names the program on the application files and copies the
  // award package's start dates into the application's rules. Made once,
  // before the server starts.
  explicit AwardService(AwardsEnv env);

  const AwardRules& rules() const { return rules_; }

  // "AwardApplications" in the current data folder (not created here).
  std::filesystem::path applicationDir() const;

  // One generator of the award package, given the folder and the time.
  using Generator = std::function<awards::Written(const awards::Folder&, awards::AppTime)>;
  // Runs the generator with the application folder and the application
  // clock's time; a failure answers "Failed to generate application: "
  // and the generator's error.
  ApplicationFile writeApplication(const Generator& generate) const;

 private:
  AwardsEnv env_;
  AwardRules rules_;
};

}  // namespace vorq::app
