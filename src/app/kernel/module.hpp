#pragma once
// What an area of the program plugs into the process through. Each area's
// room makes one Module (or a few) and wiring.cpp hands them to the kernel,
// which asks each in turn for its routes, window messages and tasks, tells
// each of settings changes and asks each, in reverse order, to shut down.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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

// What a move of the data folder takes along of one area: a file or folder
// relative to the data folder, copied or moved, with the mode a copy gets.
struct DataFolderFile {
  enum class How { kCopy, kMove };
  std::string relativePath;
  How how = How::kCopy;
  bool folder = false;
  unsigned mode = 0644;
  // Empty: always taken along; otherwise the name of the move request's
  // option that selects it (the member list cache only when asked for).
  std::string option;
};

class DataFolderFiles {
 public:
  void add(DataFolderFile f) { files_.push_back(std::move(f)); }
  const std::vector<DataFolderFile>& files() const { return files_; }

 private:
  std::vector<DataFolderFile> files_;
};

// One line per check of the diagnostics report.
class DiagnosticsReport {
 public:
  void add(std::string section, std::string line) { lines_.push_back({std::move(section), std::move(line)}); }
  struct Line {
    std::string section, text;
  };
  const std::vector<Line>& lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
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
  virtual void diagnostics(DiagnosticsReport&) const {}
  virtual void shutdown(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace vorq::app
