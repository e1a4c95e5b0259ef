// The sprint room's module: its routes.
#include "app/sprints/sprint_module.hpp"

#include "app/sprints/event_routes.hpp"
#include "app/sprints/sprint_routes.hpp"
#include "app/sprints/sprint_service.hpp"

namespace vorq::app {

namespace {

class SprintModule final : public Module {
 public:
  explicit SprintModule(std::shared_ptr<SprintService> sprints)
      : sprints_(std::move(sprints)), events_(std::make_unique<EventService>(*sprints_)) {}
  std::string_view name() const override { return "sprints"; }
  void addRoutes(web::RouteTable& t) override {
    addSprintRoutes(t, *sprints_);
    addEventRoutes(t, *events_);
  }

 private:
  std::shared_ptr<SprintService> sprints_;
  std::unique_ptr<EventService> events_;
};

}  // namespace

std::unique_ptr<Module> MakeSprintModule(std::shared_ptr<SprintService> sprints) {
  return std::make_unique<SprintModule>(std::move(sprints));
}

}  // namespace vorq::app
