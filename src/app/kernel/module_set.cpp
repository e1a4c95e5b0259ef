/*
 * Passes each call on to the modules in list order, letting them fill a shared table or collector,
 * and reverses that order for shutdown.
 */
#include "app/kernel/module_set.hpp"

namespace vorq::app {

web::RouteTable ModuleSet::routes() const {
  web::RouteTable t;
  for (const auto& m : modules_) m->addRoutes(t);
  return t;
}

void ModuleSet::addWindowMessages(web::WindowMessages& table) const {
  for (const auto& m : modules_) m->addWindowMessages(table);
}

void ModuleSet::addTasks(util::TaskSet& tasks) const {
  for (const auto& m : modules_) m->addTasks(tasks);
}

void ModuleSet::settingsChanged(const config::Config& before, const config::Config& after) const {
  for (const auto& m : modules_) m->settingsChanged(before, after);
}

void ModuleSet::dataFolderFiles(DataFolderFiles& out) const {
  for (const auto& m : modules_) m->dataFolderFiles(out);
}

void ModuleSet::diagnostics(DiagnosticChecks& out) const {
  // When two modules fill the same slot, the later one in the list wins.
  for (const auto& m : modules_) m->diagnostics(out);
}

void ModuleSet::shutdown(std::chrono::steady_clock::time_point deadline) const {
  // The deadline is one fixed instant, so time a module spends here is lost to those after it.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) (*it)->shutdown(deadline);
}

}  // namespace vorq::app
