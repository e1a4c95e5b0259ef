#pragma once
// The modules of this room, made by the wiring.
#include <memory>

#include "app/core/api.hpp"
#include "app/kernel/kernel.hpp"
#include "app/kernel/module.hpp"

namespace vorq::web {
class WindowMessages;
}

namespace vorq::app {

class CoreService;

// What the core asks of other rooms; the wiring hands in each room's real
// implementation or the Null one beside the interface. None may be null.
struct CoreLinks {
  std::shared_ptr<const class OpenLogName> openLog;
  std::shared_ptr<const ActiveSprint> sprint;
  std::shared_ptr<const MemberNumbers> members;
  std::shared_ptr<LogSprintBonus> sprintBonus;
};

// The core: the windows' socket (over the one table of window messages) and
// their start data, the settings, the data-folder move and the sprint
// settings.
std::unique_ptr<Module> MakeCoreModule(Kernel kernel, std::shared_ptr<CoreService> core,
                                       web::WindowMessages& windows, CoreLinks links);

}  // namespace vorq::app
