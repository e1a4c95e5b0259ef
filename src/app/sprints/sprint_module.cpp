// The sprint room's module: its routes.
#include "app/sprints/sprint_module.hpp"

#include "app/sprints/event_routes.hpp"
#include "app/sprints/sprint_clock.hpp"
#include "app/sprints/sprint_routes.hpp"
#include "app/sprints/sprint_service.hpp"

namespace vorq::app {

namespace {

// Ties one shared service to the kernel's two hooks: the routes answer from it, and two background
// tasks run over it while sharing one sleeper. A listener on the service's clock wakes that
// sleeper.
class SprintModule final : public Module {
 public:
  SprintModule(std::shared_ptr<SprintService> sprints, std::shared_ptr<const SprintExportNames> exportNames,
               std::shared_ptr<TGMLiveFeed> liveFeed)
      : sprints_(std::move(sprints)),
        liveFeed_(liveFeed ? std::move(liveFeed) : std::make_shared<NullTGMLiveFeed>()),
        events_(std::make_unique<EventService>(*sprints_)),
        exportNames_(std::move(exportNames)),
        notices_(std::make_unique<SprintNotices>(*sprints_, *exportNames_, sleeper_)),
        scheduler_(std::make_unique<SprintScheduler>(*sprints_, *liveFeed_, sleeper_)) {
    // setTimeAnchor calls its listeners after the clock has moved, so a task woken here reads the
    // new time.
    sprints_->addClockListener([this] { sleeper_.wake(); });
  }
  std::string_view name() const override { return "sprints"; }
  void addRoutes(web::RouteTable& t) override {
    addSprintRoutes(t, *sprints_);
    addEventRoutes(t, *events_);
  }
  void addTasks(util::TaskSet& tasks) override {
    tasks.start("sprint-scheduler", [this](std::stop_token stop) { scheduler_->run(stop); });
    tasks.start("sprint-notice-scheduler", [this](std::stop_token stop) { notices_->run(stop); });
  }

 private:
  // Declaration order is construction order: the objects below are built on references to the
  // service, the feed, the names and the sleeper, so each of those stands above its users and is
  // destroyed after them.
  std::shared_ptr<SprintService> sprints_;
  // Not null after construction: a missing feed becomes a NullTGMLiveFeed, so the scheduler needs
  // no check.
  std::shared_ptr<TGMLiveFeed> liveFeed_;
  std::unique_ptr<EventService> events_;
  RealSleeper sleeper_;
  // Must be given: the constructor dereferences it for the notices.
  std::shared_ptr<const SprintExportNames> exportNames_;
  std::unique_ptr<SprintNotices> notices_;
  std::unique_ptr<SprintScheduler> scheduler_;
};

}  // namespace

std::unique_ptr<Module> MakeSprintModule(std::shared_ptr<SprintService> sprints,
                                         std::shared_ptr<const SprintExportNames> exportNames,
                                         std::shared_ptr<TGMLiveFeed> liveFeed) {
  return std::make_unique<SprintModule>(std::move(sprints), std::move(exportNames), std::move(liveFeed));
}

}  // namespace vorq::app
