#include "app/shell/exit_routes.hpp"

#include <chrono>

#include <boost/json.hpp>

#include "web/api.hpp"
#include "app/app.hpp"

namespace vorq::app {

web::Handler handleExit(App& app) {
  return [&app](web::Request&, web::Response& w) {
    web::jsonResponse(w, boost::json::value{{"success", true}, {"message", "Shutting down..."}});
    // A moment for the answer to reach the window before the shutdown
    // closes its connection; a shutdown already under way needs no raise.
    app.tasks.start("exit-request", [&app](std::stop_token stop) {
      if (!util::SleepUnlessStopped(stop, std::chrono::milliseconds(100))) app.quit.Raise();
    });
  };
}

}  // namespace vorq::app
