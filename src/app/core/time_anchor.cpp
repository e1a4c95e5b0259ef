// Setting the application clock's anchor from the command line or the
// development route: every window hears of the new skew.
#include "app/app.hpp"

namespace vorq::app {

void App::SetTimeAnchor(util::SysTime anchor) {
  clock.setAnchor(anchor);
  broadcastTimeAnchor();
}

}  // namespace vorq::app
