// The one place where every area's named background task is started.
#include "app/app.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

namespace {
struct TaskSpec {
  const char* name;
  bool wanted;          // the start condition of the task
  App::TaskBody body;   // empty while the owning area is not built
};
}  // namespace

void App::startBackgroundTasks() {
  const bool e2e = shell.options.e2e;
  const bool updatesOn = checkForUpdatesSetting();
  TaskSpec specs[] = {
      {"update-check", updatesOn && !e2e, updateCheckTask()},
      {"membership-refresh", !e2e, membershipRefreshTask()},
      {"roster-refresh", !e2e, rosterRefreshTask()},
      {"sprint-scheduler", true, sprintSchedulerTask()},
      {"sprint-notice-scheduler", true, sprintNoticeSchedulerTask()},
      {"rbn-tick-coalescer", true, rbnTickCoalescerTask()},
      {"rbn-raw-coalescer", true, rbnRawCoalescerTask()},
      {"teams-coalescer", true, teamsCoalescerTask()},
  };
  for (auto& s : specs) {
    if (!s.wanted || !s.body) continue;
    tasks.start(s.name, std::move(s.body));
  }
}

}  // namespace vorq::app
