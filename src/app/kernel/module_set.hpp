#pragma once
// The modules of the running program, in the order the wiring made them:
// asked in that order for their routes, window messages and tasks, told of
// settings changes in that order, and shut down in the reverse order.
#include <chrono>
#include <memory>
#include <vector>

#include "app/kernel/module.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

class ModuleSet {
 public:
  explicit ModuleSet(std::vector<std::unique_ptr<Module>> modules) : modules_(std::move(modules)) {}

  // Every module's routes; a route added twice throws (a programming error).
  web::RouteTable routes() const;
  // Every module's window messages on the one table (before serving).
  void addWindowMessages(web::WindowMessages& table) const;
  // Starts every module's background tasks, in module order.
  void addTasks(util::TaskSet& tasks) const;
  void settingsChanged(const config::Config& before, const config::Config& after) const;
  void dataFolderFiles(DataFolderFiles& out) const;
  void diagnostics(DiagnosticChecks& out) const;
  // Last made, first shut down.
  void shutdown(std::chrono::steady_clock::time_point deadline) const;

  const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }

 private:
  std::vector<std::unique_ptr<Module>> modules_;
};

}  // namespace vorq::app
