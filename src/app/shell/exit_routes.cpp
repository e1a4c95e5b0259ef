#include "app/shell/exit_routes.hpp"

#include <chrono>

#include <boost/json.hpp>

#include "web/api.hpp"
#include "app/shell/shell_service.hpp"

namespace vorq::app {

web::Handler handleExit(ShellService& shell) {
  return [&shell](web::Request&, web::Response& w) {
    web::jsonResponse(w, boost::json::value{{"success", true}, {"message", "Shutting down..."}});
    // A moment for the answer to reach the window before the shutdown
    // closes its connection; a shutdown already under way needs no raise.
    shell.kernel().tasks.start("exit-request", [&shell](std::stop_token stop) {
      if (!util::SleepUnlessStopped(stop, std::chrono::milliseconds(100))) shell.quit().Raise();
    });
  };
}

}  // namespace vorq::app
