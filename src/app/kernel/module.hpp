#pragma once
// What an area of the program plugs into the process through. Each area's
// room makes one Module (or a few) and the wiring hands them to the kernel,
// which asks each in turn for its routes, window messages and tasks, tells
// each of settings changes and asks each, in reverse order, to shut down.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernel/diagnostics.hpp"

namespace vorq::config {
struct Config;
}
namespace vorq::util {
class TaskSet;
}
namespace vorq::web {
class RouteTable;
class WindowMessages;
}  // namespace vorq::web

namespace vorq::app {

// What a move of the data folder takes along of one area: a file relative to
// the data folder, copied or moved (the old one removed once the copy is
// safe), with the mode the copy gets. The move walks every module's list
// after it committed; a file that cannot be taken along is logged, never a
// failure of the move.
struct DataFolderFile {
  enum class How { kCopy, kMove };
  std::string relativePath;
  // Named in the log lines ("recent-logs list").
  std::string what;
  How how = How::kCopy;
  unsigned mode = 0644;
  // A file the new folder holds already is replaced (true) or kept. A folder
  // that a first run takes over as it is keeps every file it holds.
  bool replace = false;
  // Empty: always taken along; otherwise the name of the move request's
  // option that selects it.
  std::string option;
};

class DataFolderFiles {
 public:
  void add(DataFolderFile f) { files_.push_back(std::move(f)); }
  const std::vector<DataFolderFile>& files() const { return files_; }

 private:
  std::vector<DataFolderFile> files_;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view name() const = 0;
  virtual void addRoutes(web::RouteTable&) = 0;
  virtual void addWindowMessages(web::WindowMessages&) {}
  virtual void addTasks(util::TaskSet&) {}
  virtual void settingsChanged(const config::Config& /*before*/, const config::Config& /*after*/) {}
  virtual void dataFolderFiles(DataFolderFiles&) const {}
  // The checks of the diagnostics report this area owns, each at its place.
  virtual void diagnostics(DiagnosticChecks&) const {}
  virtual void shutdown(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace vorq::app
